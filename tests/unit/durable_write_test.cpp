// Files replaced whole (config/file_io.h), on both targets: the new content
// is written beside the file and moved over it, so the old file stays whole
// until the new one stands in its place.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/file_io.h"
#include "platform/win32.h"
#include "support/temp_dir.h"

using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteBytes;

namespace {

namespace fs = std::filesystem;

TEST(Replacement, NamesTheFileBesideAndTheDirectory) {
  struct Case {
    const char* path;
    const char* beside;
    const char* directory;
  };
  const Case cases[] = {
      {"C:\\Velmora\\SecurInf.cfg", "C:\\Velmora\\~SecurInf.cfg.tmp", "C:\\Velmora\\"},
      {"SecStorage.ini", "~SecStorage.ini.tmp", "."},
      {"Logs/Korvo.log", "Logs/~Korvo.log.tmp", "Logs/"},
      {"C:Securinf.bkp", "C:~Securinf.bkp.tmp", "C:"},
      {"\\\\srv\\rec\\korvo.ini", "\\\\srv\\rec\\~korvo.ini.tmp", "\\\\srv\\rec\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vastel_io::BesidePath(c.path), c.beside) << c.path;
    EXPECT_EQ(vastel_io::DirectoryOf(c.path), c.directory) << c.path;
  }
}

TEST(Replacement, TheFileBesideIsNoneOfTheRecordersFiles) {
  // A search for the recorder's own names never finds a file beside one of
  // its files.
  TempDir dir;
  for (const char* name : {"~SecurInf.cfg.tmp", "~Securinf.bkp.tmp", "~SecStorage.ini.tmp", "~korvo.ini.tmp"}) {
    WriteBytes(dir / name, "x");
  }
  for (const char* pattern : {"*.cfg", "*.bkp", "*.ini", "Securinf.*", "SecurInf.cfg", "Ch0Vol*.*", "Vol*.*",
                              "Reserv*.space", "*.Chd", "*.idx", "*.wdb", "*.edx", "*.edb", "*.log"}) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((dir / pattern).c_str(), &data);
    EXPECT_EQ(find, INVALID_HANDLE_VALUE) << pattern << " finds " << data.cFileName;
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
  }
}

TEST(Replacement, CommitPutsTheNewContentInPlaceAndLeavesNothingBeside) {
  TempDir dir;
  const std::string path = dir / "SecStorage.ini";
  const std::string beside = dir / "~SecStorage.ini.tmp";
  WriteBytes(path, "old content\r\n");
  // One left by a crash is written anew.
  WriteBytes(beside, std::string(5000, '\0'));
  {
    vastel_io::Replacement replacement(path.c_str());
    ASSERT_TRUE(replacement.Opened());
    EXPECT_TRUE(replacement.Write("new ", 4));
    EXPECT_TRUE(replacement.Write("content\r\n", 9));
    // Until the commit, the file is the old one.
    EXPECT_EQ(ReadBytes(path), "old content\r\n");
    EXPECT_TRUE(replacement.Commit());
  }
  EXPECT_EQ(ReadBytes(path), "new content\r\n");
  EXPECT_FALSE(fs::exists(beside));

  // A file that is not there yet is made so.
  const std::string fresh = dir / "Securinf.bkp";
  vastel_io::Replacement made(fresh.c_str());
  EXPECT_TRUE(made.Write("b", 1));
  EXPECT_TRUE(made.Commit());
  EXPECT_EQ(ReadBytes(fresh), "b");
}

TEST(Replacement, WhatIsNotCommittedLeavesTheFileAsItWas) {
  TempDir dir;
  const std::string path = dir / "SecurInf.cfg";
  WriteBytes(path, "old");
  {
    vastel_io::Replacement abandoned(path.c_str());
    EXPECT_TRUE(abandoned.Write("new", 3));
  }
  EXPECT_EQ(ReadBytes(path), "old");
  EXPECT_FALSE(fs::exists(dir / "~SecurInf.cfg.tmp"));

  // A file another handle holds is not replaced: the commit fails, and the
  // old file and no file beside are left.
  HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  vastel_io::Replacement refused(path.c_str());
  EXPECT_TRUE(refused.Write("new", 3));
  EXPECT_FALSE(refused.Commit());
  CloseHandle(held);
  EXPECT_EQ(ReadBytes(path), "old");
  EXPECT_FALSE(fs::exists(dir / "~SecurInf.cfg.tmp"));

  // Where the file beside cannot be made (its directory is missing), there
  // is nothing to write to.
  vastel_io::Replacement nowhere((dir / "missing\\SecurInf.cfg").c_str());
  EXPECT_FALSE(nowhere.Opened());
  EXPECT_FALSE(nowhere.Write("x", 1));
  EXPECT_FALSE(nowhere.Commit());
}

TEST(CopyOver, CopiesEveryByteAndWritesNothingOverTheSameBytes) {
  TempDir dir;
  const std::string main = dir / "SecurInf.cfg";
  const std::string backup = dir / "Securinf.bkp";
  // Longer than a copy block and than the security file: every byte goes.
  std::string content;
  for (int i = 0; i < 70000; ++i) content += static_cast<char>(i * 7 + i / 256);
  WriteBytes(main, content);
  WriteBytes(backup, "older");
  EXPECT_TRUE(vastel_io::CopyOver(main.c_str(), backup.c_str()));
  EXPECT_EQ(ReadBytes(backup), content);
  EXPECT_FALSE(fs::exists(dir / "~Securinf.bkp.tmp"));

  // The same bytes: nothing is written, so a target that could not be
  // replaced now (held by another handle) still counts as a copy.
  HANDLE held = CreateFileA(backup.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(vastel_io::CopyOver(main.c_str(), backup.c_str()));
  // A copy that differs in its last byte, or only in its length, is made.
  std::string last = content;
  last.back() = static_cast<char>(last.back() + 1);
  for (const std::string& other : {last, content + "x", content.substr(0, 65536)}) {
    WriteBytes(main, other);
    EXPECT_FALSE(vastel_io::CopyOver(main.c_str(), backup.c_str()));  // held: cannot be replaced
  }
  CloseHandle(held);
  EXPECT_EQ(ReadBytes(backup), content);
  for (const std::string& other : {last, content + "x", content.substr(0, 65536)}) {
    WriteBytes(main, other);
    EXPECT_TRUE(vastel_io::CopyOver(main.c_str(), backup.c_str()));
    EXPECT_EQ(ReadBytes(backup), other);
  }

  // A copy of nothing is no copy.
  EXPECT_FALSE(vastel_io::CopyOver((dir / "none").c_str(), backup.c_str()));
  EXPECT_EQ(ReadBytes(backup), content.substr(0, 65536));
}

}  // namespace
