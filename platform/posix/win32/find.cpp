// Directory search: FindFirstFileA / FindNextFileA / FindClose.
//
// Names are matched by the Windows wildcard rules: '*' any run of
// characters, '?' any one character, letters without regard to case (as
// paths.cpp compares them), and a trailing ".*" also matching names without
// an extension (so "*.*" matches every name). As on Windows, "." and ".."
// are listed where the pattern matches them. Names come in ascending byte
// order of their UTF-8, so a listing is the same from run to run; each is
// handed out in Windows-1251 as Wine gives it (names.cpp).

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"

namespace platform {
namespace posix {

namespace {

struct Find : Object {
  Find() : Object(Kind::Find) {}
  ~Find() override {
    if (directoryFd >= 0) close(directoryFd);
  }
  std::string directory;
  // The directory searched, held open as Windows holds it: each name is
  // looked up relative to it, not by walking the whole path again.
  int directoryFd = -1;
  // The names matched, one after another with a zero after each, and where
  // each starts in the order handed out: a few bytes a name, as a channel
  // directory holds tens of thousands.
  std::string names;
  std::vector<uint32_t> order;
  size_t next = 0;
};

// Both folded to capitals, zero-terminated.
bool Match(const char32_t* pattern, const char32_t* name) {
  // Iterative glob with one backtrack point for the last '*'.
  const char32_t* starPattern = nullptr;
  const char32_t* starName = nullptr;
  while (*name) {
    if (*pattern == '*') {
      starPattern = ++pattern;
      starName = name;
    } else if (*pattern == '?' || (*pattern && *pattern == *name)) {
      ++pattern;
      ++name;
    } else if (starPattern) {
      pattern = starPattern;
      name = ++starName;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

FILETIME ToFileTime(const struct timespec& t) {
  // 100-nanosecond intervals since 1601-01-01.
  uint64_t ticks = (static_cast<uint64_t>(t.tv_sec) + 11644473600ull) * 10000000ull + t.tv_nsec / 100;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

bool Fill(const Find& find, const std::string& name, WIN32_FIND_DATAA* data) {
  std::memset(data, 0, sizeof *data);
  struct stat st;
  int rc = find.directoryFd >= 0 ? fstatat(find.directoryFd, name.c_str(), &st, 0)
                                 : stat((find.directory + "/" + name).c_str(), &st);
  if (rc != 0) return false;  // gone since the listing
  data->dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (ReadOnly(st)) data->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
  if (!S_ISDIR(st.st_mode)) {
    uint64_t size = static_cast<uint64_t>(st.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
  }
  data->ftCreationTime = ToFileTime(st.st_ctim);
  data->ftLastAccessTime = ToFileTime(st.st_atim);
  data->ftLastWriteTime = ToFileTime(st.st_mtim);
  std::strncpy(data->cFileName, AnsiName(name).c_str(), MAX_PATH - 1);
  return true;
}

// Hands out the next listed name that still exists.
bool Next(Find& find, WIN32_FIND_DATAA* data) {
  while (find.next < find.order.size()) {
    if (Fill(find, find.names.c_str() + find.order[find.next++], data)) return true;
  }
  SetLastError(ERROR_NO_MORE_FILES);
  return false;
}

}  // namespace

bool WildcardMatch(const std::string& patternText, const std::string& nameText) {
  const std::u32string pattern = FoldedName(patternText);
  const std::u32string name = FoldedName(nameText);
  if (Match(pattern.c_str(), name.c_str())) return true;
  // "name.*" matches "name" too, as on Windows.
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, U".*") == 0 && name.find('.') == std::u32string::npos)
    return Match(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
  return false;
}

}  // namespace posix
}  // namespace platform

using platform::posix::Find;

HANDLE FindFirstFileA(LPCSTR patternText, LPWIN32_FIND_DATAA data) {
  std::string path = platform::posix::MapPath(patternText);
  if (platform::posix::Injected("FindFirstFileA", path, ERROR_PATH_NOT_FOUND)) return INVALID_HANDLE_VALUE;
  if (!platform::posix::PathFits(patternText)) return INVALID_HANDLE_VALUE;
  // The directory is found as every path is; the pattern then matches its
  // names without regard to case.
  std::string text = patternText ? patternText : "";
  size_t slash = text.find_last_of("\\/");
  std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : platform::posix::FindPath(text.substr(0, slash).c_str()));
  std::string pattern = platform::posix::DiskName(slash == std::string::npos ? text : text.substr(slash + 1));
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DIR* dir = opendir(directory.c_str());
  if (!dir) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                     : platform::posix::ErrorFromErrno(errno, directory));
    return INVALID_HANDLE_VALUE;
  }
  Find* find = new Find;
  find->directory = directory;
  find->directoryFd = fcntl(dirfd(dir), F_DUPFD_CLOEXEC, 0);
  while (struct dirent* entry = readdir(dir)) {
    if (!platform::posix::WildcardMatch(pattern, entry->d_name)) continue;
    find->order.push_back(static_cast<uint32_t>(find->names.size()));
    find->names.append(entry->d_name).push_back('\0');
  }
  closedir(dir);
  const char* names = find->names.c_str();
  std::sort(find->order.begin(), find->order.end(),
            [names](uint32_t a, uint32_t b) { return std::strcmp(names + a, names + b) < 0; });
  if (!platform::posix::Next(*find, data)) {
    delete find;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return platform::posix::Register(find);
}

BOOL FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA data) {
  Find* find = static_cast<Find*>(platform::posix::Lookup(handle, platform::posix::Object::Kind::Find));
  if (!find) return FALSE;
  if (platform::posix::Injected("FindNextFileA", find->directory, ERROR_NO_MORE_FILES)) return FALSE;
  return platform::posix::Next(*find, data) ? TRUE : FALSE;
}

BOOL FindClose(HANDLE handle) {
  // Windows fails a close only for a handle that is not open: a failure
  // leaves nothing open either.
  uint32_t error = 0;
  bool failed = platform::fault::Pass("FindClose", &error);
  bool closed = platform::posix::Unregister(handle, platform::posix::Object::Kind::Find);
  if (failed) SetLastError(ERROR_INVALID_HANDLE);
  return closed && !failed ? TRUE : FALSE;
}
