// The event log on a main log of 4 GiB and more, which the recorder's log
// reaches in time since nothing ever shortens it. The long files are sparse,
// which only the POSIX build's tests make (as the database fault tests do).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/simple_log.h"
#include "support/temp_dir.h"

namespace {

std::string ReadAt(const std::string& path, uint64_t offset, size_t size) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(size, '\0');
  in.read(&bytes[0], static_cast<std::streamsize>(size));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// Each line goes after what the file holds, whatever its length: a move to
// the end that the low 32 bits of the length could not express must not
// leave the line at the start of the file, over the oldest lines.
TEST(EventLogLongFile, LinesGoAfterFourGibibytesAndMore) {
  // The first: the first line takes the file past 4 GiB.
  const uint64_t lengths[] = {0xFFFFFFE0ull, 0x100000000ull, 0x100000000ull + 1000, 0x2FFFFFFFFull};
  for (uint64_t length : lengths) {
    SCOPED_TRACE(length);
    testing_support::TempDir dir;
    std::string path = dir / "main.log";
    const std::string head = "[01-01-2020  00:00.00]..000]  the recorder's first line\r\n";
    testing_support::WriteBytes(path, head);
    std::filesystem::resize_file(path, length);

    CSimpleLog log(path.c_str());
    EXPECT_TRUE(log.Write("first"));
    EXPECT_TRUE(log.Write("second"));

    EXPECT_EQ(ReadAt(path, 0, head.size()), head);
    uint64_t now = std::filesystem::file_size(path);
    const size_t line = 30 + 5 + 2;  // time stamp, "first", CR LF
    ASSERT_EQ(now, length + line + line + 1);
    std::string tail = ReadAt(path, length, 2 * line + 1);
    EXPECT_EQ(tail.substr(30, 7), "first\r\n");
    EXPECT_EQ(tail.substr(line + 30), "second\r\n");
  }
}

}  // namespace
