// What the Linux layer does on purpose otherwise than Wine in a tree that
// someone else shaped: no file is written through a symbolic link, and no
// call waits on a FIFO. (What it does as Wine does, the path table holds.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/streams.h"
#include "platform/win32.h"
#include "support/temp_dir.h"

using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteBytes;

namespace {

// Every way the program opens a file to write, cut or grow it: the channel
// information file, the fresh volume's .wdb/.idx and .edx, a reserve file,
// the security file, a truncation.
struct WriteOpen {
  const char* what;
  DWORD access;
  DWORD disposition;
};
const WriteOpen kWriteOpens[] = {
    {"ChannelInform.Chd", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING},
    {".wdb", GENERIC_WRITE, CREATE_ALWAYS},
    {".edx", GENERIC_WRITE, OPEN_ALWAYS},
    {"reserve", GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS},
    {"SecurInf.cfg", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS},
    {"cut", GENERIC_WRITE, TRUNCATE_EXISTING},
    {"emptied for reading", GENERIC_READ, CREATE_ALWAYS},
};

// A link in the channel to a file outside it (root would otherwise
// overwrite or grow any file on the machine), and a link to nothing (which
// Wine makes wherever it points): every write is refused as for a
// read-only file, and the outside stays as it was, byte for byte. Reading
// follows the link, as Wine does, and a directory link is followed to make
// a file in it.
TEST(LinksToFiles, AreNeverWrittenCutOrGrownThrough) {
  TempDir dir;
  const std::string outside = dir / "outside.txt";
  WriteBytes(outside, "kept as it was");
  ASSERT_EQ(symlink(outside.c_str(), (dir / "Ch0Vol7.edx").c_str()), 0);
  ASSERT_EQ(symlink((dir / "nothing").c_str(), (dir / "Reserv3.space").c_str()), 0);
  for (const char* link : {"Ch0Vol7.edx", "Reserv3.space"}) {
    const std::string path = dir / link;
    for (const WriteOpen& w : kWriteOpens) {
      SCOPED_TRACE(std::string(link) + " " + w.what);
      SetLastError(0);
      HANDLE h = CreateFileA(path.c_str(), w.access, FILE_SHARE_READ, nullptr, w.disposition, 0, nullptr);
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    WriteBytes(dir / "copied", "copied");
    EXPECT_FALSE(CopyFileA((dir / "copied").c_str(), path.c_str(), FALSE)) << link;
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << link;
    for (const char* mode : {"w", "a", "r+"}) {
      FILE* stream = platform::OpenStream(path.c_str(), mode);
      EXPECT_EQ(stream, nullptr) << link << " " << mode;
      if (stream) std::fclose(stream);
    }
  }
  EXPECT_EQ(ReadBytes(outside), "kept as it was");
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "nothing"));

  HANDLE h =
      CreateFileA((dir / "Ch0Vol7.edx").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buffer[32] = {};
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "kept as it was");
  CloseHandle(h);

  std::filesystem::create_directory(dir.Path() / "elsewhere");
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "Ext").c_str()), 0);
  h = CreateFileA((dir / "Ext/Ch0Vol8.edx").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / "elsewhere/Ch0Vol8.edx"));
}

// A FIFO another process holds open for writing, and nothing written into
// it: a blocking read would wait for ever. Each call the program makes on
// a file named so returns at once: reads find it empty, a write stops where
// the FIFO is full, it has no position and no length to set, it is no file
// to copy or to copy over, and it is not deleted. The calls run in a child
// whose time is bounded, so that a call that waits fails the test instead
// of holding it; the test waits for the child's end.
TEST(Fifos, NoCallWaitsOnOne) {
  TempDir dir;
  const std::string fifo = dir / "ChannelInform.Chd";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  WriteBytes(dir / "plain", "plain");
  int answers[2];
  ASSERT_EQ(pipe(answers), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(answers[0]);
    alarm(60);
    const int writer = open(fifo.c_str(), O_RDWR);
    std::string out;
    // A call's result and the error it left, each read after the call.
    auto note = [&](const char* what, long long result) {
      const DWORD error = GetLastError();
      out += std::string(what) + " " + std::to_string(result) + " " + std::to_string(error) + "\n";
    };
    char buffer[128];
    DWORD done = 0;

    HANDLE h = CreateFileA(fifo.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    note("read-only open", h != INVALID_HANDLE_VALUE);
    note("read", ReadFile(h, buffer, 78, &done, nullptr) && done == 0);
    CloseHandle(h);

    FILE* stream = platform::OpenStream(fifo.c_str(), "rt");
    note("stream empty", stream && !std::fgets(buffer, sizeof buffer, stream));
    if (stream) std::fclose(stream);

    h = CreateFileA(fifo.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    note("read-write open", h != INVALID_HANDLE_VALUE);
    note("read", ReadFile(h, buffer, 78, &done, nullptr) && done == 0);
    note("seek", SetFilePointer(h, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER);
    note("length", SetEndOfFile(h));
    note("size", GetFileSize(h, nullptr));
    const std::vector<char> lots(1 << 20, 'x');
    const BOOL wrote = WriteFile(h, lots.data(), static_cast<DWORD>(lots.size()), &done, nullptr);
    note("write to the full", wrote || done == 0 || done == lots.size());
    CloseHandle(h);

    note("copy from", CopyFileA(fifo.c_str(), (dir / "copy").c_str(), FALSE));
    note("copy over", CopyFileA((dir / "plain").c_str(), fifo.c_str(), FALSE));
    note("delete", DeleteFileA(fifo.c_str()));
    close(writer);
    ssize_t ignored = write(answers[1], out.data(), out.size());
    (void)ignored;
    _exit(0);
  }
  close(answers[1]);
  std::string got;
  char chunk[256];
  for (ssize_t n; (n = read(answers[0], chunk, sizeof chunk)) > 0;) got.append(chunk, static_cast<size_t>(n));
  close(answers[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "a call waited on the FIFO (signal " << WTERMSIG(status) << ")";
  EXPECT_EQ(got,
            "read-only open 1 0\n"
            "read 1 0\n"
            "stream empty 1 0\n"
            "read-write open 1 0\n"
            "read 1 0\n"
            "seek 0 1\n"
            "length 0 6\n"
            "size 0 0\n"
            "write to the full 0 29\n"
            "copy from 0 5\n"
            "copy over 0 5\n"
            "delete 0 87\n");
  struct stat st;
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "copy"));
}

}  // namespace
