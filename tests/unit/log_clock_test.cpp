// The event log's line format, at a set time (the settable clock exists in
// the POSIX build).
#include <gtest/gtest.h>

#include <string>

#include "config/simple_log.h"
#include "platform/clock.h"
#include "platform/fault.h"
#include "support/temp_dir.h"

namespace {

struct StampCase {
  SYSTEMTIME time;
  const char* expected;
};

TEST(EventLogFormat, TimeStampIsFilledFieldByField) {
  const StampCase cases[] = {
      {{2010, 3, 5, 5, 14, 7, 9, 42}, "[05-03-2010  14:07.09]..042]  Test\r\n"},
      {{2026, 12, 5, 31, 23, 59, 58, 999}, "[31-12-2026  23:59.58]..999]  Test\r\n"},
      {{2001, 1, 1, 1, 0, 0, 0, 0}, "[01-01-2001  00:00.00]..000]  Test\r\n"},
  };
  for (const StampCase& c : cases) {
    testing_support::TempDir dir;
    std::string path = dir / "Vastel.log";
    platform::clock::SetLocalTime(c.time);
    CSimpleLog log(path.c_str());
    EXPECT_TRUE(log.Write("Test"));
    platform::clock::UseSystemTime();
    EXPECT_EQ(testing_support::ReadBytes(path), c.expected);
  }
}

TEST(EventLogFaults, TheLogHoldsWholeLinesOnlyAndNeverLosesOne) {
  using platform::fault::Anomaly;
  struct Case {
    const char* what;
    void (*arm)();
    bool kept;  // the new line is in the log
  } cases[] = {
      // Written where the end cannot be found, the line would cover the
      // lines before it: it is dropped instead.
      {"the end cannot be found", [] { platform::fault::FailOnPath("SetFilePointer", "Vastel.log"); }, false},
      // Cut short by a full disk: taken back, so no half line is left.
      {"a full disk", [] { platform::fault::AnomalyOnPath("WriteFile", "Vastel.log", Anomaly::DiskFull); }, false},
      // Written in pieces: carried on to the whole line.
      {"short writes", [] { platform::fault::AnomalyOnPath("WriteFile", "Vastel.log", Anomaly::Short); }, true},
  };
  for (const Case& c : cases) {
    testing_support::TempDir dir;
    std::string path = dir / "Vastel.log";
    const std::string before = "[01-12-2026  08:00.00]..000]  Запись канала №1 начата\r\n";
    testing_support::WriteBytes(path, before);
    platform::clock::SetLocalTime({2026, 12, 6, 12, 10, 30, 5, 7});
    CSimpleLog log(path.c_str());
    platform::fault::Reset();
    c.arm();
    EXPECT_TRUE(log.Write("Test")) << c.what;  // the file opened
    platform::fault::Reset();
    platform::clock::UseSystemTime();
    EXPECT_EQ(testing_support::ReadBytes(path), before + (c.kept ? "[12-12-2026  10:30.05]..007]  Test\r\n" : ""))
        << c.what;
  }
}

}  // namespace
