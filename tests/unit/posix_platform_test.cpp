// The POSIX platform layer's own seams and guarantees: fault injection,
// real allocation of lengthened files, named mutexes across processes, files
// other processes hold open, the text conversion of the front ends.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal.h"
#include "platform/fault.h"
#include "platform/frontend.h"
#include "platform/streams.h"
#include "platform/win32.h"
#include "support/temp_dir.h"

using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteBytes;

namespace {

class FaultInjection : public ::testing::Test {
 protected:
  void TearDown() override { platform::fault::Reset(); }
};

TEST_F(FaultInjection, NthCallFailsOnceWithTheErrorGiven) {
  TempDir dir;
  std::string path = dir / "x.bin";
  platform::fault::Reset();
  platform::fault::FailNthCall("WriteFile", 2, ERROR_DISK_FULL);
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 7;
  EXPECT_TRUE(WriteFile(h, "a", 1, &done, nullptr));
  EXPECT_FALSE(WriteFile(h, "b", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_EQ(done, 0u);
  EXPECT_TRUE(WriteFile(h, "c", 1, &done, nullptr));
  CloseHandle(h);
  EXPECT_EQ(ReadBytes(path), "ac");
  EXPECT_EQ(platform::fault::CallCount("WriteFile"), 3);
}

TEST_F(FaultInjection, PathRuleFailsEveryCallOnThatFileOnly) {
  TempDir dir;
  WriteBytes(dir / "ChannelInform.Chd", "info");
  WriteBytes(dir / "OtherChannelInform.Chd", "info");
  platform::fault::FailOnPath("CreateFileA", "ChannelInform.Chd");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(CreateFileA((dir / "ChannelInform.Chd").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  // A name that merely ends the same way is another file.
  HANDLE other = CreateFileA((dir / "OtherChannelInform.Chd").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(other, INVALID_HANDLE_VALUE);
  CloseHandle(other);

  // Calls on an open handle are matched by the handle's path; backslashes
  // in the rule are mapped like any path.
  platform::fault::Reset();
  platform::fault::FailOnPath("", dir.Path().string() + "\\data.bin", ERROR_READ_FAULT);
  WriteBytes(dir / "data.bin", "abc");
  EXPECT_FALSE(DeleteFileA((dir / "data.bin").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_READ_FAULT);
}

// A copy is one call: it takes one number of each sequence, and a rule on
// either of its files reaches it, a full disk too.
TEST_F(FaultInjection, ACopyIsOneCallThatRulesOnEitherFileReach) {
  TempDir dir;
  const std::string from = dir / "securinf.cfg", to = dir / "securinf.bkp";
  WriteBytes(from, "good");
  platform::fault::AnomalyOnPath("CopyFileA", from, platform::fault::Anomaly::DiskFull);
  EXPECT_FALSE(CopyFileA(from.c_str(), to.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_EQ(platform::fault::CallCount("CopyFileA"), 1);

  platform::fault::Reset();
  platform::fault::FailOnPath("CopyFileA", to, ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(CopyFileA(from.c_str(), to.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(std::filesystem::exists(to));

  // In a whole run the copy takes the next number: planned at 1, a full
  // disk meets it.
  platform::fault::Reset();
  platform::fault::PlanAnomaly(platform::fault::Anomaly::DiskFull, 1);
  EXPECT_FALSE(CopyFileA(from.c_str(), to.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  platform::fault::PlanAnomaly(platform::fault::Anomaly::None, 0);
  EXPECT_TRUE(CopyFileA(from.c_str(), to.c_str(), FALSE));
  EXPECT_EQ(ReadBytes(to), "good");
}

TEST(Allocation, LengthenedFileHoldsItsSpace) {
  TempDir dir;
  std::string path = dir / "Reserv0";
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const LONG size = 64 * 1024 * 1024;
  ASSERT_EQ(SetFilePointer(h, size, nullptr, FILE_BEGIN), static_cast<DWORD>(size));
  ASSERT_TRUE(SetEndOfFile(h));
  CloseHandle(h);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, size);
  // Allocated blocks, not a sparse hole (where the file system allocates).
  EXPECT_GE(static_cast<long long>(st.st_blocks) * 512, static_cast<long long>(size));
}

// Windows refuses a move whose result needs more than 32 bits when the
// caller gave no high part to receive them, and leaves the pointer alone.
// (Wine 8 moves the pointer and returns the low part; this holds the layer
// to Windows.)
TEST(FilePointer, PositionBeyond32BitsWithoutAHighPartIsRefused) {
  TempDir dir;
  HANDLE h =
      CreateFileA((dir / "big.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const int64_t k4G = int64_t{1} << 32;
  struct Case {
    int64_t from;
    LONG distance;
    DWORD result, error;
    int64_t after;
  } cases[] = {
      {k4G - 16, 15, 0xFFFFFFFFu, ERROR_SUCCESS, k4G - 1},  // the last 32-bit position
      {k4G - 16, 16, INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER, k4G - 16},
      {k4G, 0, INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER, k4G},
      {k4G + 5, -6, 0xFFFFFFFFu, ERROR_SUCCESS, k4G - 1},
      {0x7FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFEu, ERROR_SUCCESS, 0xFFFFFFFE},
      {0xFFFFFFFE, 0x7FFFFFFF, INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER, 0xFFFFFFFE},
  };
  for (const Case& c : cases) {
    LONG high = static_cast<LONG>(c.from >> 32);
    ASSERT_EQ(SetFilePointer(h, static_cast<LONG>(static_cast<uint32_t>(c.from)), &high, FILE_BEGIN),
              static_cast<DWORD>(c.from));
    SetLastError(12345);
    EXPECT_EQ(SetFilePointer(h, c.distance, nullptr, FILE_CURRENT), c.result) << c.from << " + " << c.distance;
    EXPECT_EQ(GetLastError(), c.error) << c.from << " + " << c.distance;
    high = 0;
    DWORD low = SetFilePointer(h, 0, &high, FILE_CURRENT);
    EXPECT_EQ((static_cast<int64_t>(high) << 32) | low, c.after) << c.from << " + " << c.distance;
  }
  // From the end of a file of 4 GiB and more (sparse: a length without data).
  std::filesystem::resize_file(dir / "big.bin", k4G + 2);
  EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetFilePointer(h, -3, nullptr, FILE_END), 0xFFFFFFFFu);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(h);
}

// Read-only as Wine reads a file's mode: nobody may write it. Such a file is
// neither opened for writing, nor overwritten, nor deleted, also by root
// (who would pass every permission check; Windows has no such exception).
TEST(ReadOnlyFiles, NoWriteBitForAnyoneIsReadOnlyAndRefusesEveryWrite) {
  TempDir dir;
  struct Case {
    mode_t mode;
    bool readOnly;
  } cases[] = {{0444, true}, {0400, true}, {0044, true}, {0644, false}, {0464, false}, {0446, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode));
    std::string path = dir / "Ch0Vol3.idx";
    WriteBytes(path, "volume");
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(path.c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    EXPECT_EQ((data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0, c.readOnly);
    // The writes below are checked where they are refused; where they are
    // not, the owner's right to them is the system's to judge.
    if (!c.readOnly) continue;
    for (DWORD disposition : {OPEN_EXISTING, OPEN_ALWAYS, TRUNCATE_EXISTING}) {
      EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr), INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    WriteBytes(dir / "other", "other");
    EXPECT_FALSE(CopyFileA((dir / "other").c_str(), path.c_str(), FALSE));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeleteFileA(path.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadBytes(path), "volume");
    // Reading stays open to it.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  }
}

// Where several entries differ from the name only in letter case and none
// is spelled exactly so, the one taken is the first the directory lists,
// as Wine takes it; an exact spelling wins over all of them.
TEST(CaseInsensitiveNames, FirstListedOfSeveralCandidatesIsTaken) {
  TempDir dir;
  // Seven of the eight spellings of "abc"; "abC" is asked for.
  for (const char* name : {"abc", "Abc", "aBc", "ABc", "AbC", "aBC", "ABC"}) WriteBytes(dir / name, name);
  for (const char* sub : {"sUb", "SuB", "SUB"}) {
    std::filesystem::create_directory(dir.Path() / sub);
    WriteBytes(dir / (std::string(sub) + "/f"), sub);
  }
  auto firstListed = [](const std::string& directory, const std::string& lower) {
    DIR* listing = opendir(directory.c_str());
    std::string first;
    while (struct dirent* entry = readdir(listing)) {
      std::string name = entry->d_name;
      std::string folded = name;
      for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (folded == lower) {
        first = name;
        break;
      }
    }
    closedir(listing);
    return first;
  };
  auto contentOf = [](const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    char buffer[16] = {};
    DWORD done = 0;
    if (h != INVALID_HANDLE_VALUE) {
      ReadFile(h, buffer, sizeof buffer, &done, nullptr);
      CloseHandle(h);
    }
    return std::string(buffer, done);
  };
  std::string first = firstListed(dir.Path().string(), "abc");
  EXPECT_EQ(contentOf(dir / "abC"), first);
  EXPECT_EQ(contentOf(dir / "aBC"), "aBC");
  // The same rule for a directory on the way, and for the file in it.
  std::string firstSub = firstListed(dir.Path().string(), "sub");
  EXPECT_EQ(contentOf(dir / "sub\\F"), firstSub);
  EXPECT_EQ(contentOf(dir / "SuB\\f"), "SuB");
  // Deleting takes the same one.
  EXPECT_TRUE(DeleteFileA((dir / "abC").c_str()));
  EXPECT_FALSE(std::filesystem::exists(dir / first));
}

// Names found in other letter case are found afresh after every change made
// meanwhile, by this process or another, through these calls or not.
TEST(CaseInsensitiveNames, ChangesMadeMeanwhileAreSeen) {
  TempDir dir;
  namespace fs = std::filesystem;
  auto exists = [&](const std::string& name) {
    HANDLE h = CreateFileA((dir / name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
  };
  WriteBytes(dir / "ABC", "1");
  EXPECT_TRUE(exists("abc"));
  fs::remove(dir.Path() / "ABC");
  EXPECT_FALSE(exists("abc"));
  WriteBytes(dir / "aBc", "2");
  EXPECT_TRUE(exists("abc"));
  fs::rename(dir.Path() / "aBc", dir.Path() / "xyz");
  EXPECT_FALSE(exists("abc"));
  EXPECT_TRUE(exists("XYZ"));
  // A directory on the way that appears, goes, and comes back in other case.
  EXPECT_FALSE(exists("ext\\f"));
  fs::create_directory(dir.Path() / "Ext");
  WriteBytes(dir / "Ext/f", "3");
  EXPECT_TRUE(exists("ext\\f"));
  fs::remove_all(dir.Path() / "Ext");
  EXPECT_FALSE(exists("ext\\f"));
  fs::create_directory(dir.Path() / "EXT");
  WriteBytes(dir / "EXT/F", "4");
  EXPECT_TRUE(exists("ext\\f"));
}

// Paths with a drive letter, as a recorder that runs under Wine writes
// them into its INI file: through the prefix's dosdevices links, the prefix
// being WINEPREFIX or ~/.wine; without a prefix Z: is the root.
class DriveLetters : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"WINEPREFIX", "HOME"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::filesystem::create_directories(dir_.Path() / "prefix/drive_c/Velmora/Ch0");
    std::filesystem::create_directories(dir_.Path() / "prefix/dosdevices");
    std::filesystem::create_directory_symlink("../drive_c", dir_.Path() / "prefix/dosdevices/c:");
    std::filesystem::create_directory_symlink("/", dir_.Path() / "prefix/dosdevices/z:");
    WriteBytes(dir_ / "prefix/drive_c/Velmora/Ch0/Name.Chd", "on C");
    WriteBytes(dir_ / "elsewhere.txt", "on Z");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  // The content of the file the path names, or the error of its opening.
  static std::string Read(const std::string& path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "error " + std::to_string(GetLastError());
    char buffer[16] = {};
    DWORD done = 0;
    ReadFile(h, buffer, sizeof buffer, &done, nullptr);
    CloseHandle(h);
    return std::string(buffer, done);
  }
  std::string OnZ(const std::string& path) const {
    std::string windows = "Z:" + path;
    for (char& c : windows) {
      if (c == '/') c = '\\';
    }
    return windows;
  }
  TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DriveLetters, ResolvedThroughThePrefixNamedByWineprefix) {
  setenv("WINEPREFIX", (dir_ / "prefix").c_str(), 1);
  EXPECT_EQ(Read("C:\\Velmora\\Ch0\\Name.Chd"), "on C");
  EXPECT_EQ(Read("c:\\VELMORA\\ch0\\name.chd"), "on C");  // letters of any case, the drive's too
  EXPECT_EQ(Read(OnZ(dir_ / "elsewhere.txt")), "on Z");
  EXPECT_EQ(Read("D:\\Velmora\\Ch0\\Name.Chd"), "error 3");  // a drive the prefix does not have
  EXPECT_EQ(Read("C:\\Velmora\\Ch0\\None.Chd"), "error 2");
  // Every file call goes the same way.
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA("C:\\Velmora\\Ch0\\*.Chd", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(data.cFileName, "Name.Chd");
  FindClose(find);
  EXPECT_TRUE(CopyFileA("C:\\Velmora\\Ch0\\Name.Chd", "C:\\Velmora\\Copy.Chd", TRUE));
  EXPECT_EQ(ReadBytes(dir_ / "prefix/drive_c/Velmora/Copy.Chd"), "on C");
  EXPECT_TRUE(DeleteFileA("C:\\Velmora\\Copy.Chd"));
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "prefix/drive_c/Velmora/Copy.Chd"));
}

TEST_F(DriveLetters, DefaultPrefixIsDotWineInTheHomeDirectory) {
  unsetenv("WINEPREFIX");
  std::filesystem::rename(dir_.Path() / "prefix", dir_.Path() / ".wine");
  setenv("HOME", dir_.Path().c_str(), 1);
  EXPECT_EQ(Read("C:\\Velmora\\Ch0\\Name.Chd"), "on C");
}

TEST_F(DriveLetters, WithoutAPrefixZIsTheRootAndNoOtherDriveExists) {
  setenv("WINEPREFIX", (dir_ / "no-prefix").c_str(), 1);
  EXPECT_EQ(Read(OnZ(dir_ / "elsewhere.txt")), "on Z");
  EXPECT_EQ(Read("z:" + (dir_ / "ELSEWHERE.TXT")), "on Z");
  EXPECT_EQ(Read("C:\\Velmora\\Ch0\\Name.Chd"), "error 3");
}

TEST(NamedMutexAcrossProcesses, NameIsFreedWhenTheHolderDiesEvenByAKill) {
  TempDir dir;
  setenv("VELMORA_MUTEX_DIR", dir.Path().c_str(), 1);
  // No Wine prefix: the lock file alone (tests/wine tries the prefixes).
  setenv("WINEPREFIX", (dir / "no-prefix").c_str(), 1);
  const char name[] = "Global\\Korvo - Guard Program, Started indicator for application Korvo";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    HANDLE held = CreateMutexA(nullptr, FALSE, name);
    char result = (held && GetLastError() != ERROR_ALREADY_EXISTS) ? 'h' : 'x';
    if (write(ready[1], &result, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char result = 0;
  ASSERT_EQ(read(ready[0], &result, 1), 1);
  EXPECT_EQ(result, 'h');

  HANDLE probe = CreateMutexA(nullptr, FALSE, name);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(probe);

  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  HANDLE after = CreateMutexA(nullptr, FALSE, name);
  ASSERT_NE(after, nullptr);
  EXPECT_NE(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(after);
  unsetenv("VELMORA_MUTEX_DIR");
  unsetenv("WINEPREFIX");
  close(ready[0]);
  close(ready[1]);
}

// Another local user, in a child process: tries the mutex name and reports
// 't' (took it), 'e' (found it existing) or 'x' (no handle at all); with
// `hold`, keeps what it took until `release` is closed.
class OtherUser {
 public:
  OtherUser(uid_t uid, gid_t gid, const char* name, bool hold) {
    int report[2];
    if (pipe(report) != 0 || pipe(release_) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(report[0]);
      close(release_[1]);
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
      HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
      char result = !mutex ? 'x' : GetLastError() == ERROR_ALREADY_EXISTS ? 'e' : 't';
      if (mutex && !hold) CloseHandle(mutex);
      if (write(report[1], &result, 1) != 1) _exit(1);
      char ignored;
      while (read(release_[0], &ignored, 1) > 0) {
      }
      _exit(0);
    }
    close(report[1]);
    close(release_[0]);
    if (read(report[0], &result_, 1) != 1) result_ = '?';
    close(report[0]);
  }
  ~OtherUser() {
    close(release_[1]);
    int status = 0;
    if (child_ > 0) waitpid(child_, &status, 0);
  }
  char Result() const { return result_; }

 private:
  pid_t child_ = -1;
  int release_[2] = {-1, -1};
  char result_ = '?';
};

// The lock file behind a name outlives every run. Left behind by root (with
// the usual umask), it must still let any local user take the name when no
// one holds it, and keep everybody from it while someone does.
TEST(NamedMutexAcrossUsers, NameLeftByRootServesEveryUser) {
  if (geteuid() != 0) GTEST_SKIP() << "a second user needs root to start it";
  struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  TempDir dir;
  // A directory every user may make files in, as /dev/shm is.
  ASSERT_EQ(chmod(dir.Path().c_str(), 01777), 0);
  setenv("VELMORA_MUTEX_DIR", dir.Path().c_str(), 1);
  setenv("WINEPREFIX", (dir / "no-prefix").c_str(), 1);
  mode_t previousMask = umask(022);
  const char name[] = "Global\\Korvo - Guard Program, Started indicator for application Korvo";

  HANDLE mine = CreateMutexA(nullptr, FALSE, name);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(OtherUser(nobody->pw_uid, nobody->pw_gid, name, false).Result(), 'e');
  CloseHandle(mine);
  EXPECT_EQ(OtherUser(nobody->pw_uid, nobody->pw_gid, name, false).Result(), 't');
  {
    OtherUser holder(nobody->pw_uid, nobody->pw_gid, name, true);
    EXPECT_EQ(holder.Result(), 't');
    HANDLE probe = CreateMutexA(nullptr, FALSE, name);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(probe);
  }
  mine = CreateMutexA(nullptr, FALSE, name);
  ASSERT_NE(mine, nullptr);
  EXPECT_NE(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(mine);
  umask(previousMask);
  unsetenv("VELMORA_MUTEX_DIR");
  unsetenv("WINEPREFIX");
}

// Another process holding files open for a test, each its own way: read,
// written, or only mapped (its descriptor closed, as a program that maps a
// file may do). It keeps them until the object goes.
class HeldElsewhere {
 public:
  enum class Way { Read, Write, Mapped };
  explicit HeldElsewhere(const std::vector<std::pair<std::string, Way>>& files) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(release_) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(ready[0]);
      close(release_[1]);
      char result = 'h';
      for (const auto& file : files) {
        int fd = open(file.first.c_str(), file.second == Way::Write ? O_WRONLY : O_RDONLY);
        if (fd < 0) result = 'x';
        if (fd >= 0 && file.second == Way::Mapped) {
          if (mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0) == MAP_FAILED) result = 'x';
          close(fd);
        }
      }
      if (write(ready[1], &result, 1) != 1) _exit(1);
      char ignored;
      while (read(release_[0], &ignored, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(release_[0]);
    if (read(ready[0], &result_, 1) != 1) result_ = '?';
    close(ready[0]);
  }
  ~HeldElsewhere() { Release(); }
  void Release() {
    if (release_[1] >= 0) close(release_[1]);
    release_[1] = -1;
    int status = 0;
    if (child_ > 0) waitpid(child_, &status, 0);
    child_ = -1;
  }
  bool Holding() const { return result_ == 'h'; }

 private:
  pid_t child_ = -1;
  int release_[2] = {-1, -1};
  char result_ = '?';
};

// DeleteFileA's result and error, as "1" or "0 <error>".
std::string Deleted(const std::string& path) {
  SetLastError(0);
  if (DeleteFileA(path.c_str())) return "1";
  return "0 " + std::to_string(GetLastError());
}

// A file open elsewhere stays, as Windows keeps a file open without
// FILE_SHARE_DELETE (the Unix side sees no share mode: any open keeps it);
// the others go; once the holder has let go, the held ones go too.
TEST(FilesOpenElsewhere, StayWhileAnotherProcessHoldsThem) {
  TempDir dir;
  using Way = HeldElsewhere::Way;
  const std::vector<std::pair<std::string, Way>> held = {
      {dir / "Ch0Vol3.wdb", Way::Read}, {dir / "Ch0Vol4.wdb", Way::Write}, {dir / "Ch0Vol5.wdb", Way::Mapped}};
  for (const auto& file : held) WriteBytes(file.first, std::string(100, 'v'));
  WriteBytes(dir / "Ch0Vol6.wdb", "free");
  HeldElsewhere holder(held);
  ASSERT_TRUE(holder.Holding());
  for (const auto& file : held) EXPECT_EQ(Deleted(file.first), "0 32") << file.first;
  EXPECT_EQ(Deleted(dir / "Ch0Vol6.wdb"), "1");
  holder.Release();
  for (const auto& file : held) EXPECT_EQ(Deleted(file.first), "1") << file.first;
}

// Without CAP_LEASE (root keeps every other power).
void DropLeaseCapability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) _exit(3);
  data[CAP_LEASE / 32].effective &= ~(1u << (CAP_LEASE % 32));
  if (syscall(SYS_capset, &header, data) != 0) _exit(3);
}

// Where the kernel grants no lease (another user's file, no CAP_LEASE), and
// where this process has the file open itself (with FILE_SHARE_DELETE, which
// lets Windows delete it), the other processes' descriptors are looked at.
TEST(FilesOpenElsewhere, SeenWhereNoLeaseIsGranted) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's file and a process without CAP_LEASE need root";
  struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  TempDir dir;
  const std::string theirs = dir / "Ch0Vol3.wdb", free = dir / "Ch0Vol4.wdb", shared = dir / "Ch0Vol5.wdb";
  for (const std::string& path : {theirs, free, shared}) {
    WriteBytes(path, "volume");
    ASSERT_EQ(chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  HeldElsewhere holder({{theirs, HeldElsewhere::Way::Read}, {shared, HeldElsewhere::Way::Read}});
  ASSERT_TRUE(holder.Holding());
  pid_t child = fork();
  if (child == 0) {
    DropLeaseCapability();
    HANDLE mine = CreateFileA(shared.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (mine == INVALID_HANDLE_VALUE) _exit(4);
    bool kept = Deleted(theirs) == "0 32" && Deleted(shared) == "0 32" && Deleted(free) == "1";
    _exit(kept ? 0 : 5);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no capability dropped, 4: not opened, 5: deleted or kept wrongly";
  holder.Release();
  child = fork();
  if (child == 0) {
    DropLeaseCapability();
    HANDLE mine = CreateFileA(shared.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    _exit(Deleted(theirs) == "1" && Deleted(shared) == "1" && mine != INVALID_HANDLE_VALUE ? 0 : 5);
  }
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "let go: both deleted";
}

TEST(Handles, StaleAndForeignHandlesAreRefused) {
  TempDir dir;
  HANDLE h = CreateFileA((dir / "a").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_TRUE(CloseHandle(h));
  DWORD done;
  EXPECT_FALSE(WriteFile(h, "x", 1, &done, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(h));
  int local = 0;
  EXPECT_FALSE(CloseHandle(&local));
  EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
}

TEST(Cp1251, ConvertsBothWaysAndMarksWhatItCannot) {
  using platform::ui::Cp1251ToUtf8;
  using platform::ui::Utf8ToCp1251;
  // Every byte survives the round trip (0x98, which has no letter, as
  // U+0098).
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(all)), all);
  EXPECT_EQ(Cp1251ToUtf8("\xCE\xF8\xE8\xE1\xEA\xE0 \xB9"), "\xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0 \xE2\x84\x96");
  EXPECT_EQ(Utf8ToCp1251("\xE4\xB8\xAD x"), "? x");         // a character outside the code page
  EXPECT_EQ(Utf8ToCp1251("\xD0"), "?");                     // a cut sequence
  EXPECT_EQ(Utf8ToCp1251("\xC0\x9B"), "?");                 // an overlong Escape is no Escape
  EXPECT_EQ(Utf8ToCp1251("\xC3Velmora"), "?Velmora");        // a lead byte without its follower: dropped alone
  EXPECT_EQ(Utf8ToCp1251("\xED\xA0\x80"), "?");              // a surrogate
}

TEST(ScriptedFrontEnd, AnswersFromTheScriptAndRecordsEveryBox) {
  platform::ui::ScriptedFrontEnd frontEnd({"box YES"});
  platform::ui::SetCurrent(&frontEnd);
  EXPECT_EQ(MessageBoxA(nullptr, "text\tone", "caption", MB_YESNO | MB_ICONWARNING), IDYES);
  // With the script used up a box gets the answer closing it would give.
  EXPECT_EQ(MessageBoxA(nullptr, "again", "caption", MB_YESNO | MB_ICONWARNING), IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "info", "c", MB_ICONINFORMATION | MB_TASKMODAL), IDOK);
  platform::ui::SetCurrent(nullptr);
  ASSERT_EQ(frontEnd.Boxes().size(), 3u);
  EXPECT_EQ(platform::ui::TranscriptLine(frontEnd.Boxes()[0]), "box\tcaption\ttext\\tone\tYESNO\twarning\tapp\tYES\t-\t-\n");
  EXPECT_EQ(platform::ui::TranscriptLine(frontEnd.Boxes()[2]), "box\tc\tinfo\tOK\tinformation\ttask\tOK\t-\t-\n");
}

TEST(LineFrontEnd, ShowsUtf8AndReadsAnswersLineByLine) {
  TempDir dir;
  WriteBytes(dir / "in.txt", "maybe\n\xD0\xB4\xD0\xB0\nn\n");
  FILE* in = std::fopen((dir / "in.txt").c_str(), "r");
  FILE* out = std::fopen((dir / "out.txt").c_str(), "w");
  platform::ui::LineFrontEnd terminal(in, out);
  // "maybe" is asked again; "да" is yes; then "n" is no; then end of input is no.
  EXPECT_EQ(terminal.ShowMessageBox(nullptr, "\xC2\xED\xE8\xEC\xE0\xED\xE8\xE5", "t", MB_YESNO), IDYES);
  EXPECT_EQ(terminal.ShowMessageBox(nullptr, "q", "t", MB_YESNO), IDNO);
  EXPECT_EQ(terminal.ShowMessageBox(nullptr, "q", "t", MB_YESNO), IDNO);
  EXPECT_EQ(terminal.ShowMessageBox(nullptr, "q", "t", MB_OK), IDOK);
  std::fclose(in);
  std::fclose(out);
  EXPECT_NE(ReadBytes(dir / "out.txt").find("\xD0\x92\xD0\xBD\xD0\xB8\xD0\xBC\xD0\xB0\xD0\xBD\xD0\xB8\xD0\xB5"),
            std::string::npos);
}

}  // namespace

// Names on disk are UTF-8, as Wine stores them; the search gives them back
// in Windows-1251 as Wine's ANSI calls do: a character the code page has not
// as its best fit or '?', bytes that are not UTF-8 as '?'. The current
// directory comes back in the code page too.
TEST(Names, Utf8OnDiskAndTheCodePageInTheCalls) {
  TempDir dir(true);
  HANDLE h = CreateFileA("\xDD\xF4\xE8\xF0.idx", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);  // Эфир.idx
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / "\xD0\xAD\xD1\x84\xD0\xB8\xD1\x80.idx"));
  struct {
    const char* onDisk;
    const char* listed;
  } cases[] = {
      {"na\xC3\xAFve", "naive"},                      // ï: best fit
      {"\xC5\x81\xC3\xB3\x64\xC5\xBA", "Lodz"},       // Łódź
      {"\xE2\x94\x80\xEF\xBC\x81", "-!"},             // ─！: box drawing, full width
      {"\xC3\x9F", "?"},                              // ß: none
      {"\xE6\x97\xA5.txt", "?.txt"},                  // 日
      {"\xF0\x9F\x98\x80", "??"},                     // beyond 16 bits: a pair
      {"bad\xFF\xFE", "bad??"},                       // not UTF-8
      {"cut\xC7\xE0\xEF_", "cut???"},                 // cut off by the end
      {"\xE2\x84\x96", "\xB9"},                       // №, in the code page
  };
  for (const auto& c : cases) {
    std::filesystem::create_directory(dir.Path() / "list");
    WriteBytes((dir.Path() / "list" / c.onDisk).string(), "x");
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA("list\\*.*", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    std::vector<std::string> names;
    do {
      names.push_back(data.cFileName);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", c.listed})) << c.onDisk;
    std::filesystem::remove_all(dir.Path() / "list");
  }

  std::filesystem::create_directory(dir.Path() / "\xD0\x96");  // Ж
  std::filesystem::current_path(dir.Path() / "\xD0\x96");
  char cwd[MAX_PATH];
  DWORD length = GetCurrentDirectoryA(sizeof cwd, cwd);
  ASSERT_GT(length, 2u);
  // As Windows names it: the drive that holds it (Z:, the root), backslashes.
  EXPECT_EQ(std::string(cwd, 3), "Z:\\");
  EXPECT_EQ(std::string(cwd + length - 2), "\\\xC6");

  std::string path(MAX_PATH + 1, 'a');
  EXPECT_EQ(platform::OpenStream(path.c_str(), "rt"), nullptr);
}

// A directory of more names than the search holds at a time (16,384):
// every name comes once, in Wine's order, also two names that differ only
// in bytes that are no UTF-8 (they compare alike by their characters),
// which here fall on both sides of the first batch's end.
TEST(DirectorySearch, MoreNamesThanOneBatchComeOnceEachInOrder) {
  TempDir dir;
  const int kFirst = 16383;
  std::vector<std::string> expected = {".", ".."};
  for (int i = 0; i < kFirst; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "a%05d", i);
    WriteBytes(dir / name, "");
    expected.push_back(name);
  }
  // "{" comes after the capital "Z".
  for (int i = 0; i < 20000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "{%05d", i);
    WriteBytes(dir / name, "");
  }
  WriteBytes(dir / "z\xFF", "");
  WriteBytes(dir / "z\xFE", "");
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((dir / "*").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  std::vector<std::string> names;
  do {
    names.push_back(data.cFileName);
  } while (FindNextFileA(find, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  FindClose(find);
  expected.push_back("z?");
  expected.push_back("z?");
  for (int i = 0; i < 20000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "{%05d", i);
    expected.push_back(name);
  }
  EXPECT_EQ(names, expected);
}

// Letters are matched by Wine's own capitals: the layer's table is the one
// measured under Wine (RtlUpcaseUnicodeChar) for every character of the
// 16-bit range, and a character beyond it has none.
TEST(Names, CapitalsAreWinesForEveryCharacter) {
  std::map<uint32_t, uint32_t> measured;
  std::ifstream in(std::string(VELMORA_TEST_DATA) + "/wine_upcase.txt");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    measured[static_cast<uint32_t>(std::stoul(line.substr(0, 4), nullptr, 16))] =
        static_cast<uint32_t>(std::stoul(line.substr(5, 4), nullptr, 16));
  }
  ASSERT_GT(measured.size(), 1000u);
  int wrong = 0;
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    auto it = measured.find(u);
    const uint32_t capital = it == measured.end() ? u : it->second;
    if (platform::posix::CapitalOf(u) != capital && ++wrong <= 10) {
      ADD_FAILURE() << std::hex << "U+" << u << ": " << platform::posix::CapitalOf(u) << ", Wine " << capital;
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(platform::posix::CapitalOf(0x10428), 0x10428u);  // Deseret: beyond 16 bits
}
