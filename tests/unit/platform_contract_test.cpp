// What the logic relies on from the file, search and mutex calls. These
// tests run on both targets: on Windows (under Wine) they check our reading
// of the system's behaviour, on Linux that the platform layer keeps to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/streams.h"
#include "platform/win32.h"
#include "support/temp_dir.h"

using testing_support::ReadBytes;
using testing_support::TempDir;
using testing_support::WriteBytes;

namespace {

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE;

HANDLE Open(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
  return CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(Files, DispositionsCreateTruncateAndReportExistingFiles) {
  TempDir dir;
  std::string path = dir / "a.bin";

  EXPECT_EQ(Open(path, GENERIC_READ, kShareAll, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Open(dir / "missing/a.bin", GENERIC_READ, kShareAll, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  HANDLE h = Open(path, GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, "hello", 5, &written, nullptr));
  EXPECT_EQ(written, 5u);
  CloseHandle(h);

  EXPECT_EQ(Open(path, GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

  h = Open(path, GENERIC_READ, kShareAll, OPEN_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(h);
  EXPECT_EQ(ReadBytes(path), "hello");

  h = Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(h);
  EXPECT_EQ(ReadBytes(path), "");

  h = Open(dir / "new.bin", GENERIC_WRITE, 0, OPEN_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(h);

  // A directory is not a file.
  EXPECT_EQ(Open(dir.Path().string(), GENERIC_READ, kShareAll, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(Files, SharingDecidesWhetherASecondOpenSucceeds) {
  TempDir dir;
  std::string path = dir / "shared.bin";
  WriteBytes(path, "content");

  struct Case {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
  };
  const Case cases[] = {
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, kShareAll, false},
      {GENERIC_READ, 0, GENERIC_READ, kShareAll, false},
      {GENERIC_READ | GENERIC_WRITE, kShareAll, GENERIC_READ | GENERIC_WRITE, kShareAll, true},
      {GENERIC_WRITE, kShareAll, GENERIC_READ, FILE_SHARE_READ, false},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, 0, false},
  };
  for (const Case& c : cases) {
    HANDLE first = Open(path, c.firstAccess, c.firstShare, OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = Open(path, c.secondAccess, c.secondShare, OPEN_EXISTING);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens);
    if (second != INVALID_HANDLE_VALUE) {
      CloseHandle(second);
    } else {
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    CloseHandle(first);
  }
  // A refused CREATE_ALWAYS leaves the content alone.
  HANDLE first = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_EQ(Open(path, GENERIC_WRITE, kShareAll, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  CloseHandle(first);
  EXPECT_EQ(ReadBytes(path), "content");
}

TEST(Files, PointerSizeAndEndOfFile) {
  TempDir dir;
  std::string path = dir / "f.bin";
  HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &done, nullptr));

  EXPECT_EQ(SetFilePointer(h, -3, nullptr, FILE_END), 7u);
  char buffer[16] = {};
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(std::string(buffer, done), "789");
  // Reading at the end succeeds with nothing read.
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(done, 0u);

  EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);

  // Lengthen past the end, then shorten.
  EXPECT_EQ(SetFilePointer(h, 100000, nullptr, FILE_BEGIN), 100000u);
  EXPECT_TRUE(SetEndOfFile(h));
  DWORD high = 1;
  EXPECT_EQ(GetFileSize(h, &high), 100000u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
  EXPECT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, nullptr), 4u);

  // A 64-bit position through the high part.
  LONG moveHigh = 1;
  EXPECT_EQ(SetFilePointer(h, 16, &moveHigh, FILE_BEGIN), 16u);
  EXPECT_EQ(moveHigh, 1);
  EXPECT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, &high), 16u);
  EXPECT_EQ(high, 1u);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
  EXPECT_TRUE(SetEndOfFile(h));
  CloseHandle(h);

  // Without the matching access, reading and writing fail.
  h = Open(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
  EXPECT_FALSE(WriteFile(h, "x", 1, &done, nullptr));
  CloseHandle(h);
  h = Open(path, GENERIC_WRITE, kShareAll, OPEN_EXISTING);
  EXPECT_FALSE(ReadFile(h, buffer, 1, &done, nullptr));
  CloseHandle(h);
}

TEST(Files, DeleteAndCopy) {
  TempDir dir;
  std::string a = dir / "a.idx";
  std::string b = dir / "b.idx";
  WriteBytes(a, "volume");

  EXPECT_TRUE(CopyFileA(a.c_str(), b.c_str(), TRUE));
  EXPECT_EQ(ReadBytes(b), "volume");
  EXPECT_FALSE(CopyFileA(a.c_str(), b.c_str(), TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  WriteBytes(a, "other");
  EXPECT_TRUE(CopyFileA(a.c_str(), b.c_str(), FALSE));
  EXPECT_EQ(ReadBytes(b), "other");
  EXPECT_FALSE(CopyFileA((dir / "none").c_str(), b.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // An open handle that does not share deletion keeps the file.
  HANDLE h = Open(a, GENERIC_READ, kShareAll, OPEN_EXISTING);
  EXPECT_FALSE(DeleteFileA(a.c_str()));
  CloseHandle(h);
  EXPECT_TRUE(DeleteFileA(a.c_str()));
  EXPECT_FALSE(DeleteFileA(a.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(DeleteFileA(dir.Path().string().c_str()));
}

// A replacement's calls, as measured under Wine 8: the move over a file,
// the flush of a file and of a directory.
TEST(Files, MoveReplacesAFileAsMeasured) {
  TempDir dir;
  const std::string from = dir / "~SecurInf.cfg.tmp";
  const std::string to = dir / "SecurInf.cfg";
  const DWORD replace = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

  WriteBytes(from, "first");
  EXPECT_TRUE(MoveFileExA(from.c_str(), to.c_str(), replace));  // no file there yet
  EXPECT_EQ(ReadBytes(to), "first");
  EXPECT_FALSE(std::filesystem::exists(from));

  WriteBytes(from, "second");
  EXPECT_FALSE(MoveFileExA(from.c_str(), to.c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(MoveFileExA(from.c_str(), to.c_str(), replace));
  EXPECT_EQ(ReadBytes(to), "second");

  EXPECT_FALSE(MoveFileExA(from.c_str(), to.c_str(), replace));  // moved already
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  struct Held {
    const char* what;
    bool source;  // the file beside is held, else the target
    DWORD share;
    DWORD error;
  };
  const Held cases[] = {
      {"target held, reading shared", false, FILE_SHARE_READ, ERROR_ACCESS_DENIED},
      {"target held, everything shared", false, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
       ERROR_ACCESS_DENIED},
      {"source held without sharing", true, 0, ERROR_SHARING_VIOLATION},
  };
  for (const Held& c : cases) {
    WriteBytes(from, "third");
    HANDLE held = Open(c.source ? from : to, GENERIC_READ, c.share, OPEN_EXISTING);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << c.what;
    EXPECT_FALSE(MoveFileExA(from.c_str(), to.c_str(), replace)) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
    CloseHandle(held);
    EXPECT_EQ(ReadBytes(to), "second") << c.what;
  }

  // A directory is not replaced.
  std::filesystem::create_directory(dir.Path() / "sub");
  EXPECT_FALSE(MoveFileExA(from.c_str(), (dir / "sub").c_str(), replace));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadBytes(from), "third");
}

TEST(Files, FlushNeedsWriteAccessAndReachesDirectories) {
  TempDir dir;
  const std::string path = dir / "a.bin";
  HANDLE h = Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(h, "data", 4, &written, nullptr);
  EXPECT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);
  h = Open(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
  EXPECT_FALSE(FlushFileBuffers(h));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);

  // A directory opens as a handle only with FILE_FLAG_BACKUP_SEMANTICS,
  // with or without a separator at its end, and flushes when opened for
  // writing.
  const DWORD any = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  std::filesystem::create_directory(dir.Path() / "sub");
  for (const std::string& name : {dir.Path().string(), dir / "sub\\", dir / "sub"}) {
    HANDLE d =
        CreateFileA(name.c_str(), GENERIC_WRITE, any, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(d, INVALID_HANDLE_VALUE) << name;
    EXPECT_TRUE(FlushFileBuffers(d)) << name;
    CloseHandle(d);
  }
  HANDLE d = CreateFileA((dir / "sub").c_str(), GENERIC_READ, any, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                         nullptr);
  ASSERT_NE(d, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(FlushFileBuffers(d));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(d);
  EXPECT_EQ(CreateFileA((dir / "sub").c_str(), GENERIC_WRITE, any, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateFileA((dir / "none\\").c_str(), GENERIC_WRITE, any, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A file with the flag opens as a file.
  h = CreateFileA(path.c_str(), GENERIC_WRITE, any, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(WriteFile(h, "D", 1, &written, nullptr));
  CloseHandle(h);
  EXPECT_EQ(ReadBytes(path), "Data");
}

std::vector<std::string> Find(const std::string& pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(data.cFileName);
  } while (FindNextFileA(find, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DirectorySearch, WindowsWildcardRules) {
  TempDir dir;
  for (const char* name : {"Ch0Vol1.idx", "Ch0Vol12.wdb", "Ch10Vol1.idx", "ch0vol7.IDX", "noext", "a.b.c"})
    WriteBytes(dir / name, "x");
  std::filesystem::create_directory(dir.Path() / "reserv");

  using Names = std::vector<std::string>;
  EXPECT_EQ(Find(dir / "Ch0Vol*.idx"), (Names{"Ch0Vol1.idx", "ch0vol7.IDX"}));
  EXPECT_EQ(Find(dir / "Ch0Vol?.*"), (Names{"Ch0Vol1.idx", "ch0vol7.IDX"}));
  EXPECT_EQ(Find(dir / "Ch?Vol1.idx"), (Names{"Ch0Vol1.idx"}));
  EXPECT_EQ(Find(dir / "*.*"),
            (Names{".", "..", "Ch0Vol1.idx", "Ch0Vol12.wdb", "Ch10Vol1.idx", "a.b.c", "ch0vol7.IDX", "noext", "reserv"}));
  EXPECT_EQ(Find(dir / "*.c"), (Names{"a.b.c"}));
  EXPECT_EQ(Find(dir / "noext.*"), (Names{"noext"}));
  EXPECT_EQ(Find(dir / "Ch10Vol1.idx"), (Names{"Ch10Vol1.idx"}));

  WIN32_FIND_DATAA data;
  EXPECT_EQ(FindFirstFileA((dir / "*.edx").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFileA((dir / "missing\\*.*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  // Attributes and sizes come with the names; backslashes separate too.
  WriteBytes(dir / "sized.edb", std::string(70000, 'e'));
  HANDLE find = FindFirstFileA((dir.Path().string() + "\\sized.edb").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.nFileSizeLow, 70000u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  EXPECT_FALSE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  FindClose(find);
  find = FindFirstFileA((dir / "reserv").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  FindClose(find);
}

std::vector<std::string> Names(const std::string& dir) { return Find(dir + "/*"); }

// The recorder's names in other letter case than the files on disk: every
// call finds the file, in every component of its path; a file made anew gets
// the spelling it was given, one found keeps its own.
TEST(Files, NamesAreFoundWithoutRegardToLetterCase) {
  TempDir dir;
  std::filesystem::create_directory(dir.Path() / "RESERV");
  std::filesystem::create_directory(dir.Path() / "LOGS");
  WriteBytes(dir / "channelinform.chd", "inform");
  WriteBytes(dir / "RESERV/reserv1.SPACE", "1");
  WriteBytes(dir / "Ch0VOL5.IDX", "volume");
  WriteBytes(dir / "SecurInf.cfg", "main");
  WriteBytes(dir / "SECURINF.BKP", "backup");

  HANDLE h = Open(dir / "ChannelInform.Chd", GENERIC_READ, kShareAll, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buffer[16] = {};
  DWORD done = 0;
  EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &done, nullptr));
  EXPECT_EQ(std::string(buffer, done), "inform");
  CloseHandle(h);

  h = Open(dir / "reserv\\Reserv1.space", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(GetFileSize(h, nullptr), 1u);
  CloseHandle(h);
  EXPECT_EQ(Find(dir / "reserv\\Reserv*.space"), std::vector<std::string>{"reserv1.SPACE"});

  h = Open(dir / "Logs\\Vastel.log", GENERIC_WRITE, kShareAll, OPEN_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(h);
  EXPECT_EQ(Names(dir / "LOGS"), (std::vector<std::string>{".", "..", "Vastel.log"}));

  EXPECT_TRUE(CopyFileA((dir / "SECURINF.CFG").c_str(), (dir / "Securinf.bkp").c_str(), FALSE));
  EXPECT_TRUE(DeleteFileA((dir / "Ch0Vol5.idx").c_str()));
  EXPECT_EQ(Names(dir.Path().string()), (std::vector<std::string>{".", "..", "LOGS", "RESERV", "SECURINF.BKP",
                                                                  "SecurInf.cfg", "channelinform.chd"}));
  EXPECT_EQ(ReadBytes(dir / "SECURINF.BKP"), "main");
}

// A file nobody may write is read-only: the search says so, and it is not
// deleted. (Opening it for writing is refused too, but not by Wine for root:
// that part is held on the POSIX side alone.)
TEST(Files, ReadOnlyFileIsNotDeleted) {
  TempDir dir;
  std::string path = dir / "Ch0Vol3.idx";
  WriteBytes(path, "volume");
  namespace fs = std::filesystem;
  const fs::perms write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  fs::permissions(path, write, fs::perm_options::remove);
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(path.c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_READONLY);
  FindClose(find);
  EXPECT_FALSE(DeleteFileA(path.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadBytes(path), "volume");
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_TRUE(DeleteFileA(path.c_str()));
}

TEST(CurrentDirectory, SizeProtocol) {
  TempDir dir(true);
  DWORD needed = GetCurrentDirectoryA(0, nullptr);
  ASSERT_GT(needed, 1u);
  std::string buffer(needed, '\0');
  EXPECT_EQ(GetCurrentDirectoryA(needed, &buffer[0]), needed - 1);
  EXPECT_EQ(GetCurrentDirectoryA(needed - 1, &buffer[0]), needed);
}

TEST(NamedMutex, SecondCreationFindsTheNameTaken) {
  const char name[] = "Global\\Velmora unit test mutex";
  HANDLE first = CreateMutexA(nullptr, FALSE, name);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE second = CreateMutexA(nullptr, FALSE, name);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(second);
  CloseHandle(first);
  HANDLE third = CreateMutexA(nullptr, FALSE, name);
  ASSERT_NE(third, nullptr);
  EXPECT_NE(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(third);
}

}  // namespace

namespace {

// A name on disk from its characters, as the C++ library gives it to the
// file system (UTF-16 on Windows, UTF-8 here).
std::filesystem::path NameOf(const std::u32string& text) {
#if defined(_WIN32)
  return std::filesystem::path(std::wstring(text.begin(), text.end()));
#else
  std::string utf8;
  for (char32_t u : text) {
    if (u < 0x80) {
      utf8 += static_cast<char>(u);
    } else if (u < 0x800) {
      utf8 += static_cast<char>(0xC0 | (u >> 6));
      utf8 += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      utf8 += static_cast<char>(0xE0 | (u >> 12));
      utf8 += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return std::filesystem::path(utf8);
#endif
}

// A name of the code page as the file system is given it by the C++
// library: in UTF-16 on Windows, in UTF-8 here (as Wine stores every name).
std::filesystem::path OnDisk(const std::string& cp1251) {
  std::u32string text;
  for (unsigned char c : cp1251) {
    // Only ASCII and letters of the Cyrillic block are used here.
    text += c < 0x80 ? c : c >= 0xC0 ? 0x0410 + (c - 0xC0) : c == 0xA8 ? 0x0401 : 0x0451;
  }
  return NameOf(text);
}

}  // namespace

// Cyrillic names, in a directory and a file, found in either letter case;
// the search gives them back in the code page as they stand on disk.
TEST(Files, CyrillicNamesAreFoundInEitherLetterCase) {
  TempDir dir;
  // "Запись" and "Эфир" on disk, asked for as "ЗАПИСЬ" and "эФИР".
  std::filesystem::create_directories(dir.Path() / OnDisk("\xC7\xE0\xEF\xE8\xF1\xFC") / OnDisk("\xDD\xF4\xE8\xF0"));
  // (Appended as bytes: a path object would read them in another encoding.)
  const std::string channel = (dir / "") + "\xC7\xC0\xCF\xC8\xD1\xDC\\\xFD\xD4\xC8\xD0\\";
  struct {
    const char* made;
    const char* asked;
  } pairs[] = {
      {"Ch0Vol1.idx", "CH0VOL1.IDX"},
      {"\xB8\xEB\xEA\xE0.idx", "\xA8\xCB\xCA\xC0.IDX"},  // ёлка, ЁЛКА
      {"\xB4.wdb", "\xA5.wdb"},                          // ґ, Ґ
      {"\xBE.wdb", "\xBD.wdb"},                          // ѕ, Ѕ
      {"\xBC.wdb", "\xA3.wdb"},                          // ј, Ј
      {"\x90.wdb", "\x80.wdb"},                          // ђ, Ђ
  };
  for (const auto& pair : pairs) {
    HANDLE h = Open(channel + pair.made, GENERIC_WRITE, kShareAll, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << pair.made;
    CloseHandle(h);
    h = Open(channel + pair.asked, GENERIC_READ, kShareAll, OPEN_EXISTING);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << pair.asked;
    CloseHandle(h);
    EXPECT_EQ(Find(channel + pair.asked), std::vector<std::string>{pair.made});
  }
  // A doubled separator on the way changes nothing.
  HANDLE twice = Open((dir / "") + "\xC7\xC0\xCF\xC8\xD1\xDC\\\\\xFD\xD4\xC8\xD0\\Ch0Vol1.idx", GENERIC_READ, kShareAll,
                      OPEN_EXISTING);
  EXPECT_NE(twice, INVALID_HANDLE_VALUE);
  CloseHandle(twice);
  // Not every letter of the code page has a pair: µ is no capital of м.
  EXPECT_EQ(Open(channel + "\xB5.wdb", GENERIC_READ, kShareAll, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Find(channel + "*\xDB\xCB\xCA\xC0*"), std::vector<std::string>{});  // *ЫЛКА*
  EXPECT_EQ(Find(channel + "*\xCB\xCA\xC0*"), std::vector<std::string>{"\xB8\xEB\xEA\xE0.idx"});
  EXPECT_TRUE(DeleteFileA((channel + "\xA8\xCB\xCA\xC0.IDX").c_str()));
  EXPECT_TRUE(std::filesystem::exists(dir.Path() / OnDisk("\xC7\xE0\xEF\xE8\xF1\xFC") / OnDisk("\xDD\xF4\xE8\xF0") /
                                      "Ch0Vol1.idx"));
}

// The ANSI calls take a path of up to MAX_PATH (260) characters and refuse a
// longer one, touching nothing. (A copy's target alone may be longer.)
TEST(Files, PathsBeyondMaxPathAreRefused) {
  TempDir dir;
  std::string base = dir / "";
  std::string fits = base + std::string(260 - base.size(), 'a');
  std::string over = base + std::string(261 - base.size(), 'b');
  std::string fitsToo = base + std::string(259 - base.size(), 'c');
  HANDLE h = Open(fits, GENERIC_WRITE, kShareAll, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(Open(over, GENERIC_WRITE, kShareAll, OPEN_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  WIN32_FIND_DATAA data;
  EXPECT_EQ(FindFirstFileA((over.substr(0, 259) + "*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_NE(GetLastError(), ERROR_FILENAME_EXCED_RANGE);  // 260 characters: searched, nothing there
  EXPECT_EQ(FindFirstFileA((over + "*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_FALSE(CopyFileA(over.c_str(), fits.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_TRUE(CopyFileA(fits.c_str(), fitsToo.c_str(), FALSE));
  EXPECT_FALSE(DeleteFileA((fits + "a").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  EXPECT_TRUE(DeleteFileA(fits.c_str()));
  EXPECT_EQ(Names(dir.Path().string()), (std::vector<std::string>{".", "..", fitsToo.substr(base.size())}));
}

// A text stream ends at a Ctrl+Z, and drops a carriage return before a line
// feed (a lone one stays), as the Windows run-time library reads text.
TEST(Streams, TextModeEndsAtCtrlZ) {
  TempDir dir;
  WriteBytes(dir / "korvo.ini", std::string("a\rb\r\r\nc\r\n;\x1a\r\nChannels=2\r\n"));
  for (const char* mode : {"rt", "r"}) {
    FILE* file = platform::OpenStream((dir / "korvo.ini").c_str(), mode);
    ASSERT_NE(file, nullptr);
    std::vector<std::string> lines;
    char line[300];
    while (std::fgets(line, sizeof line, file)) lines.push_back(line);
    std::fclose(file);
    EXPECT_EQ(lines, (std::vector<std::string>{"a\rb\r\n", "c\n", ";"})) << mode;
  }
  FILE* file = platform::OpenStream((dir / "korvo.ini").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::string bytes;
  for (int c; (c = std::fgetc(file)) != EOF;) bytes += static_cast<char>(c);
  std::fclose(file);
  EXPECT_EQ(bytes.size(), 25u);
}

namespace {

// The characters of a name on disk.
std::u32string CharactersOf(const std::filesystem::path& name) {
#if defined(_WIN32)
  const std::wstring wide = name.wstring();
  return std::u32string(wide.begin(), wide.end());
#else
  const std::string utf8 = name.string();
  std::u32string text;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : 3;
    char32_t u = length == 1 ? c : length == 2 ? c & 0x1F : c & 0x0F;
    for (size_t k = 1; k < length && i + k < utf8.size(); ++k) u = (u << 6) | (utf8[i + k] & 0x3F);
    text += u;
    i += length;
  }
  return text;
#endif
}

// A table measured under Wine (tests/unit/data): its rows of hexadecimal
// numbers, and the words after them.
std::vector<std::vector<std::string>> MeasuredTable(const char* name) {
  std::ifstream in(std::string(VELMORA_TEST_DATA) + "/" + name);
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string word; words >> word;) row.push_back(word);
    rows.push_back(row);
  }
  return rows;
}

uint32_t Hex(const std::string& text) { return static_cast<uint32_t>(std::stoul(text, nullptr, 16)); }

// A byte no Windows name may hold, or one a name may not end in.
bool RefusedInNames(unsigned char c) { return c < 0x20 || std::string("\"*/:<>?\\|").find(c) != std::string::npos; }

}  // namespace

// Every byte of the code page is made the character Wine makes of it
// (MultiByteToWideChar, measured): a file named with it holds that
// character on disk, and a search gives the byte back.
TEST(MeasuredNames, EveryByteIsTheCharacterWineMakesOfIt) {
  const auto table = MeasuredTable("wine_cp1251.txt");
  ASSERT_EQ(table.size(), 256u);
  TempDir dir;
  std::set<std::u32string> expected;
  std::set<std::string> made;
  for (const auto& row : table) {
    const unsigned char byte = static_cast<unsigned char>(Hex(row[0]));
    if (RefusedInNames(byte)) continue;
    // Named by the byte's number too, so that no two names differ in
    // letter case alone.
    const std::string name = row[0] + static_cast<char>(byte) + "n";
    // (Appended as bytes: a path object would read them in another encoding.)
    HANDLE h = Open((dir / "") + name, GENERIC_WRITE, kShareAll, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << row[0];
    CloseHandle(h);
    expected.insert(std::u32string(row[0].begin(), row[0].end()) + static_cast<char32_t>(Hex(row[1])) + U'n');
    made.insert(name);
  }
  std::set<std::u32string> onDisk;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    onDisk.insert(CharactersOf(entry.path().filename()));
  }
  EXPECT_EQ(onDisk, expected);
  const std::vector<std::string> listed = Names(dir.Path().string());
  EXPECT_EQ(std::set<std::string>(listed.begin() + 2, listed.end()), made);
}

// A name on disk is listed in the code page as Wine lists it: its own byte,
// the best fit Wine gives a character the code page has not (measured with
// WideCharToMultiByte for every character of the 16-bit range), or '?'.
// Checked for the blocks where the best fits are, and beside them.
TEST(MeasuredNames, ListedInTheCodePageAsWineListsThem) {
  std::map<uint32_t, unsigned char> bytes;
  for (const auto& row : MeasuredTable("wine_cp1251.txt")) bytes[Hex(row[1])] = static_cast<unsigned char>(Hex(row[0]));
  const auto fits = MeasuredTable("wine_bestfit_1251.txt");
  ASSERT_GT(fits.size(), 300u);
  for (const auto& row : fits) bytes[Hex(row[0])] = static_cast<unsigned char>(Hex(row[1]));
  const std::pair<uint32_t, uint32_t> blocks[] = {
      {0x00A0, 0x052F}, {0x1E00, 0x1EFF}, {0x2000, 0x22FF}, {0x2300, 0x2330}, {0x2500, 0x266F}, {0xFF00, 0xFFEF}};
  TempDir dir;
  std::map<std::string, std::string> expected;  // the name's number -> listed
  for (const auto& block : blocks) {
    for (uint32_t u = block.first; u <= block.second; ++u) {
      char number[8];
      std::snprintf(number, sizeof number, "%04X", static_cast<unsigned>(u));
      std::u32string name(number, number + 4);
      name += U'-';
      name += static_cast<char32_t>(u);
      std::ofstream(dir.Path() / NameOf(name)).put('x');
      auto it = bytes.find(u);
      expected[number] = std::string(number) + "-" + static_cast<char>(it == bytes.end() ? '?' : it->second);
    }
  }
  std::map<std::string, std::string> listed;
  for (const std::string& name : Names(dir.Path().string())) {
    if (name.size() > 5) listed[name.substr(0, 4)] = name;
  }
  EXPECT_EQ(listed, expected);
}

// Letters are matched as Wine's file lookup matches them: a name spelled
// with a letter of the code page opens the file named with another
// character exactly where Wine opened it (every character that the C
// library's capitals or Wine's would take for that letter, measured).
TEST(MeasuredNames, LettersMatchedAsWineMatchedThem) {
  const auto pairs = MeasuredTable("wine_name_pairs.txt");
  ASSERT_GT(pairs.size(), 150u);
  TempDir dir;
  for (const auto& row : pairs) {
    const std::string directory = "p" + row[0] + "_" + row[1];
    std::filesystem::create_directory(dir.Path() / directory);
    std::ofstream(dir.Path() / directory / NameOf(std::u32string(1, static_cast<char32_t>(Hex(row[1]))))).put('x');
    HANDLE h = Open((dir / directory) + "\\" + static_cast<char>(Hex(row[0])), GENERIC_READ, kShareAll, OPEN_EXISTING);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, row[2] == "same") << row[0] << " " << row[1];
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
}
