// What the operator is told while a purge runs, as the POSIX layer counts
// it: every file the purge deletes, with its bytes, as it goes; and the
// count before the question makes no call but the directory listings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database_fixture.h"
#include "platform/fault.h"
#include "platform/frontend.h"
#include "platform/purge_report.h"
#include "support/temp_dir.h"

using dbtest::ChannelDir;
using testing_support::TempDir;

namespace {

// Keeps what it is told of the purge.
class Watching : public platform::ui::FrontEnd {
 public:
  int ShowMessageBox(HWND, const std::string&, const std::string&, UINT) override { return IDOK; }
  void RunDialog(platform::ui::Dialog&) override {}
  void PurgeChanged(const platform::ui::PurgeStatus& status) override { seen.push_back(status); }
  std::vector<platform::ui::PurgeStatus> seen;
};

class PurgeReport : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::fault::Reset();
    platform::ui::SetCurrent(&watching);
  }
  void TearDown() override {
    platform::ui::SetCurrent(nullptr);
    platform::fault::Reset();
  }
  Watching watching;
};

TEST_F(PurgeReport, EveryFileIsCountedAsItGoes) {
  using Stage = platform::ui::PurgeStatus::Stage;
  TempDir root;
  ChannelDir ch(root.Path(), "Ch0");
  for (int v = 3; v <= 5; ++v) ch.Volume(v, 10 * v, 1000 * v, v, 100 * v);
  auto channel = ch.Make();
  platform::purge_report::Channel plan;
  plan.number = 1;
  channel->CountPurge(&plan.files, &plan.bytes);
  ASSERT_EQ(plan.files, 12);
  ASSERT_EQ(plan.bytes, 12 * (10 + 1000 + 1 + 100));

  platform::purge_report::Planned({plan}, false);
  platform::purge_report::Started();
  channel->Purge();
  platform::purge_report::Finished();

  std::vector<platform::ui::PurgeStatus>& seen = watching.seen;
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front().stage, Stage::kPlanned);
  EXPECT_EQ(seen.front().files, 12);
  EXPECT_EQ(seen.back().stage, Stage::kFinished);
  EXPECT_EQ(seen.back().filesDone, 12);
  EXPECT_EQ(seen.back().bytesDone, plan.bytes);
  // One step a file, each with the bytes it freed.
  int64_t files = 0;
  for (const auto& status : seen) {
    if (status.stage != Stage::kRunning || status.filesDone == 0) continue;
    EXPECT_EQ(status.filesDone, ++files);
  }
  EXPECT_EQ(files, 12);

  // Nothing is counted once the purge is over, and a plan withdrawn is gone.
  platform::purge_report::Withdrawn();
  EXPECT_EQ(seen.back().stage, Stage::kNone);
}

TEST_F(PurgeReport, TheCountOnlyLists) {
  TempDir root;
  ChannelDir ch(root.Path(), "Ch0");
  ch.Volume(3);
  ch.Volume(4);
  auto channel = ch.Make();  // (which reads the channel's name)
  platform::fault::Reset();
  int64_t files = 0, bytes = 0;
  channel->CountPurge(&files, &bytes);
  EXPECT_EQ(files, 8);
  EXPECT_GT(platform::fault::CallCount("FindFirstFileA"), 0);
  for (const char* call : {"CreateFileA", "DeleteFileA", "WriteFile", "SetEndOfFile", "CopyFileA", "MoveFileExA"}) {
    EXPECT_EQ(platform::fault::CallCount(call), 0) << call;
  }
}

}  // namespace
