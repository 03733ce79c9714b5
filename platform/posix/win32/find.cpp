// Directory search: FindFirstFileA / FindNextFileA / FindClose.
//
// The pattern is a path like any other (paths.cpp), whose last name is
// matched against the names of its directory as Wine matches it: '*' any
// run of characters, '?' (and '>') any one character, letters without
// regard to case (as paths.cpp compares them), and what is left of the
// pattern once a name is used up matches when it is only dots and stars (so
// "*.*" matches every name, and "a.*" matches "a"). "." and ".." are listed
// first where the pattern matches them, but not in a drive's root.
//
// Names come in Wine's order: by their capital letters (as UTF-16 units),
// the shorter first, and names alike but for letter case by their units
// (so "A" comes before "a"). Each is handed out in Windows-1251 as Wine
// gives it (names.cpp). Keeping that order must not cost memory that grows
// with the directory (a channel directory holds hundreds of thousands of
// volume files): the names are handed out in batches of the next smallest,
// each batch taken by one more reading of the directory, so a search holds
// at most kBatch names however many the directory has, and a directory of
// up to kBatch names is read once.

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

const size_t kBatch = 16384;

// A name's UTF-16 units, as Wine compares them.
std::u16string Units(const std::string& disk) {
  std::u16string units;
  units.reserve(disk.size());
  for (uint32_t u : DecodeDiskName(disk)) {
    if (u > 0xFFFF) {
      u -= 0x10000;
      units += static_cast<char16_t>(0xD800 + (u >> 10));
      units += static_cast<char16_t>(0xDC00 + (u & 0x3FF));
    } else {
      units += static_cast<char16_t>(u);
    }
  }
  return units;
}

uint32_t AsciiCapital(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 0x20u : c; }

// Wine's order of names in a listing.
bool Before(const char* a, const char* b) {
  // As far as both are ASCII, byte by byte; the first byte beyond it
  // decides only after decoding.
  size_t i = 0;
  for (;; ++i) {
    const unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if (ca >= 0x80 || cb >= 0x80) break;
    if (ca == 0 || cb == 0) {
      if (ca != cb) return ca == 0;
      return std::strcmp(a, b) < 0;  // alike but for letter case: by their units
    }
    if (AsciiCapital(ca) != AsciiCapital(cb)) return AsciiCapital(ca) < AsciiCapital(cb);
  }
  const std::u16string x = Units(a), y = Units(b);
  const size_t n = std::min(x.size(), y.size());
  for (size_t i = 0; i < n; ++i) {
    const uint32_t cx = CapitalOf(x[i]), cy = CapitalOf(y[i]);
    if (cx != cy) return cx < cy;
  }
  if (x.size() != y.size()) return x.size() < y.size();
  // Names alike but for letter case by their units; names alike even so
  // (bytes that are no UTF-8 come out alike) by their bytes.
  if (x != y) return x < y;
  return std::strcmp(a, b) < 0;
}

bool Ascii(const char* text) {
  for (; *text; ++text) {
    if (static_cast<unsigned char>(*text) >= 0x80) return false;
  }
  return true;
}

std::string AsciiCapitals(const char* text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(AsciiCapital(static_cast<unsigned char>(c)));
  return out;
}

struct Find : Object {
  Find() : Object(Kind::Find) {}
  ~Find() override {
    if (directory) closedir(directory);
  }
  std::string path;
  // The directory searched, held open as Windows holds it: each name is
  // looked up relative to it, and it is read again for each batch.
  DIR* directory = nullptr;
  std::u32string pattern;  // folded to capitals
  std::string asciiPattern;  // the same, where the pattern is ASCII alone
  // "." and ".." still to come (a drive's root lists neither).
  std::vector<std::string> dots;
  // A search for a device: its name, the one entry, still to come.
  std::string device;
  // The batch: the names, one after another with a zero after each, and
  // where each starts, in the order handed out.
  std::string names;
  std::vector<uint32_t> order;
  size_t next = 0;
  // The last name handed out; every later batch comes after it.
  std::string last;
  bool started = false;
  size_t live = 0;  // bytes of the names in the batch
  bool complete = false;  // the batch holds every name left
};

// Both folded to capitals, zero-terminated.
template <class Char>
bool Match(const Char* pattern, const Char* name) {
  // Iterative glob with one backtrack point for the last '*'.
  const Char* starPattern = nullptr;
  const Char* starName = nullptr;
  while (*name) {
    if (*pattern == '*') {
      starPattern = ++pattern;
      starName = name;
    } else if (*pattern == '?' || *pattern == '>' || (*pattern && *pattern == *name)) {
      ++pattern;
      ++name;
    } else if (starPattern) {
      pattern = starPattern;
      name = ++starName;
    } else {
      return false;
    }
  }
  // A name used up leaves dots and stars of the pattern matching nothing.
  while (*pattern == '*' || *pattern == '.') ++pattern;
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
  if (fstatat(dirfd(find.directory), name.c_str(), &st, 0) != 0) return false;  // gone since the listing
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

// The next batch: the kBatch smallest names after the last one handed out,
// from one reading of the directory. False with the error set when the
// directory could not be read to its end.
bool ReadBatch(Find& find) {
  find.names.clear();
  find.order.clear();
  find.next = 0;
  find.live = 0;
  // A heap with the largest name of the batch on top.
  auto later = [&find](uint32_t a, uint32_t b) { return Before(find.names.c_str() + a, find.names.c_str() + b); };
  size_t candidates = 0;
  rewinddir(find.directory);
  errno = 0;
  while (struct dirent* entry = readdir(find.directory)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    if (find.started && !Before(find.last.c_str(), name)) continue;
    // Names and patterns of ASCII alone (the recorder's own) match byte by
    // byte.
    if (!find.asciiPattern.empty() && Ascii(name)) {
      if (!Match(find.asciiPattern.c_str(), AsciiCapitals(name).c_str())) continue;
    } else if (!Match(find.pattern.c_str(), FoldedName(name).c_str())) {
      continue;
    }
    ++candidates;
    if (find.order.size() == kBatch) {
      if (!Before(name, find.names.c_str() + find.order.front())) continue;
      std::pop_heap(find.order.begin(), find.order.end(), later);
      find.live -= std::strlen(find.names.c_str() + find.order.back()) + 1;
      find.order.pop_back();
    }
    // Names that left the batch leave their bytes behind; the block is
    // made anew before they outweigh the batch.
    if (find.names.size() > 2 * find.live + 4096) {
      std::string kept;
      for (uint32_t& at : find.order) {
        const uint32_t moved = static_cast<uint32_t>(kept.size());
        kept.append(find.names.c_str() + at).push_back('\0');
        at = moved;
      }
      find.names.swap(kept);
    }
    find.order.push_back(static_cast<uint32_t>(find.names.size()));
    find.names.append(name).push_back('\0');
    find.live += std::strlen(name) + 1;
    std::push_heap(find.order.begin(), find.order.end(), later);
    errno = 0;
  }
  if (errno != 0) {
    SetLastError(ERROR_READ_FAULT);
    return false;
  }
  std::sort_heap(find.order.begin(), find.order.end(), later);
  find.complete = candidates <= kBatch;
  return true;
}

// Hands out the next name that still exists.
bool Next(Find& find, WIN32_FIND_DATAA* data) {
  if (!find.device.empty()) {
    // A device is listed as Wine lists it: a file of no length.
    std::memset(data, 0, sizeof *data);
    data->dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    std::strncpy(data->cFileName, find.device.c_str(), MAX_PATH - 1);
    find.device.clear();
    find.complete = true;
    return true;
  }
  while (!find.dots.empty()) {
    const std::string dot = find.dots.front();
    find.dots.erase(find.dots.begin());
    if (Fill(find, dot, data)) return true;
  }
  for (;;) {
    while (find.next < find.order.size()) {
      const char* name = find.names.c_str() + find.order[find.next++];
      find.last = name;
      find.started = true;
      if (Fill(find, name, data)) return true;
    }
    if (find.complete) break;
    if (!ReadBatch(find)) return false;
  }
  SetLastError(ERROR_NO_MORE_FILES);
  return false;
}

}  // namespace

}  // namespace posix
}  // namespace platform

using platform::posix::Find;

HANDLE FindFirstFileA(LPCSTR patternText, LPWIN32_FIND_DATAA data) {
  const platform::posix::DiskPath mapped = platform::posix::ToDisk(patternText, true);
  if (platform::posix::Injected("FindFirstFileA", mapped.path, ERROR_PATH_NOT_FOUND)) return INVALID_HANDLE_VALUE;
  if (!platform::posix::PathFits(patternText)) return INVALID_HANDLE_VALUE;
  if (mapped.error) {
    SetLastError(mapped.error);
    return INVALID_HANDLE_VALUE;
  }
  // A path that ends with a separator has no pattern.
  const size_t slash = mapped.path.rfind('/');
  const std::string pattern = slash == std::string::npos ? mapped.path : mapped.path.substr(slash + 1);
  if (mapped.directory || pattern.empty() || mapped.device) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // The directory is found as every path is; the pattern then matches its
  // names without regard to case.
  platform::posix::DiskPath directory = mapped;
  directory.path = slash == std::string::npos ? "." : slash == 0 ? "/" : mapped.path.substr(0, slash);
  directory.names = mapped.names - 1;
  const std::string found = platform::posix::FindPath(directory);
  DIR* dir = opendir(found.c_str());
  if (!dir) {
    // A file where the directory should be is an invalid name to Wine; a
    // directory that is not there, a path not found.
    const int error = errno;
    struct stat st;
    SetLastError(error == ENOTDIR && mapped.deviceEntry.empty() && stat(found.c_str(), &st) == 0 ? ERROR_INVALID_NAME
                 : error == ENOENT || error == ENOTDIR                                           ? ERROR_PATH_NOT_FOUND
                                                       : platform::posix::ErrorFromErrno(error, found));
    return INVALID_HANDLE_VALUE;
  }
  Find* find = new Find;
  find->path = found;
  find->directory = dir;
  if (!mapped.deviceEntry.empty()) {
    // Whatever the directory holds, the search finds the device alone.
    find->device = mapped.deviceEntry;
    platform::posix::Next(*find, data);
    return platform::posix::Register(find);
  }
  find->pattern = platform::posix::FoldedName(pattern);
  if (platform::posix::Ascii(pattern.c_str())) find->asciiPattern = platform::posix::AsciiCapitals(pattern.c_str());
  for (const char* dot : {".", ".."}) {
    if (platform::posix::Match(find->pattern.c_str(), platform::posix::FoldedName(dot).c_str())) {
      find->dots.push_back(dot);
    }
  }
  // A drive's root lists neither "." nor "..".
  if (!find->dots.empty()) {
    bool root = mapped.drive && mapped.names == 1;
    if (slash == std::string::npos && !mapped.drive) {
      const std::string current = platform::posix::CurrentDosDirectory();
      root = current.size() == 3 && current[1] == ':';
    }
    if (root) find->dots.clear();
  }
  if (!platform::posix::ReadBatch(*find) || !platform::posix::Next(*find, data)) {
    const DWORD error = GetLastError();
    delete find;
    SetLastError(error == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : error);
    return INVALID_HANDLE_VALUE;
  }
  return platform::posix::Register(find);
}

BOOL FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA data) {
  Find* find = static_cast<Find*>(platform::posix::Lookup(handle, platform::posix::Object::Kind::Find));
  if (!find) return FALSE;
  if (platform::posix::Injected("FindNextFileA", find->path, ERROR_NO_MORE_FILES)) return FALSE;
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
