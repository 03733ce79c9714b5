// Windows paths in the text alone: the full path GetFullPathNameA makes of a
// path, the device a name stands for, and the current directory as Windows
// names it. Everything here follows what Wine does, measured with the
// Windows build under Wine 8.0 (the tests keep that table):
//
//   - "a\b" is taken from the current directory, "\a" from the root of the
//     current drive, "C:a" from the current directory where C: is the
//     current drive and from the root of C: otherwise; "\\server\share\a"
//     and "\\.\X" keep their heads, and "/a" is a Unix path, named by the
//     drive whose root holds it.
//   - '/' is a separator too; doubled separators are one; "." and ".." are
//     taken away in the text, ".." never above the root of the drive or
//     the share; a name before a separator loses one trailing dot, the last
//     name every trailing dot and space ("Ch0.\x" is "Ch0\x", "x. ." is
//     "x").
//   - AUX, CON, NUL, PRN, COM1-COM9, LPT1-LPT9, CONIN$ and CONOUT$ as the
//     last name (with any extension, trailing blanks or ':') are devices.
//
// The only things looked at are the current directory and the roots of the
// prefix's drives, and only for a path that needs them.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"

namespace platform {
namespace posix {

namespace {

bool EqualNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Past "\\server\share\" (and the separators after each): where the part
// of a UNC path that ".." cannot climb above ends.
size_t SkipUncPrefix(const std::string& p, size_t at) {
  size_t i = at + 2;
  const size_t n = p.size();
  while (i < n && !IsSeparator(p[i])) ++i;
  while (i < n && IsSeparator(p[i])) ++i;
  while (i < n && !IsSeparator(p[i])) ++i;
  while (i < n && IsSeparator(p[i])) ++i;
  return i;
}

}  // namespace

// Wine's collapse of a full path from `mark` on (the head before it stays
// as it is).
void CollapsePath(std::string& path, size_t mark, bool* clamped) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  // Doubled backslashes after the head's first character.
  size_t from = std::max<size_t>(1, mark);
  if (from < path.size()) {
    std::string out = path.substr(0, from);
    for (size_t i = from; i < path.size(); ++i) {
      if (path[i] != '\\' || out.back() != '\\') out += path[i];
    }
    path.swap(out);
  }
  size_t p = mark;
  while (p < path.size()) {
    if (path[p] == '.') {
      const char next = p + 1 < path.size() ? path[p + 1] : '\0';
      if (next == '\\') {  // ".\"
        path.erase(p, 2);
        continue;
      }
      if (next == '\0') {  // a final "."
        if (p > mark) --p;
        path.resize(p);
        continue;
      }
      if (next == '.') {
        const char after = p + 2 < path.size() ? path[p + 2] : '\0';
        if (after == '\\' || after == '\0') {  // "..\" or a final ".."
          size_t up = p;
          if (up == mark && clamped) *clamped = true;
          if (up > mark) {
            --up;
            while (up > mark && path[up - 1] != '\\') --up;
            if (after == '\0' && up > mark) --up;
          }
          if (after == '\\') {
            path.erase(up, p + 3 - up);
          } else {
            path.resize(up);
          }
          p = up;
          continue;
        }
      }
    }
    // On to the next name; the one before a separator loses one trailing dot.
    while (p < path.size() && path[p] != '\\') ++p;
    if (p < path.size()) {
      if (p > mark && path[p - 1] == '.') {
        path.erase(p - 1, 1);
      } else {
        ++p;
      }
    }
  }
  // The last name loses its trailing dots and blanks.
  while (p > mark && (path[p - 1] == ' ' || path[p - 1] == '.')) --p;
  path.resize(p);
}

namespace {

// A drive's root on this side: the prefix's dosdevices link, or the root
// itself for Z: where there is no prefix.
struct DriveRoot {
  char letter;
  dev_t dev;
  ino_t ino;
};

std::vector<DriveRoot> DriveRoots() {
  std::vector<DriveRoot> roots;
  const std::string dosdevices = DosDevices();
  struct stat st;
  if (!HasPrefix()) {
    if (stat("/", &st) == 0) roots.push_back({'z', st.st_dev, st.st_ino});
    return roots;
  }
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    std::string link = dosdevices + "/" + letter + ":";
    if (stat(link.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) roots.push_back({letter, st.st_dev, st.st_ino});
  }
  return roots;
}

}  // namespace

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

PathKind KindOfPath(const std::string& p) {
  if (!p.empty() && IsSeparator(p[0])) {
    if (p.size() < 2 || !IsSeparator(p[1])) return PathKind::Rooted;
    if (p.size() < 3 || (p[2] != '.' && p[2] != '?')) return PathKind::Unc;
    if (p.size() > 3 && IsSeparator(p[3])) return PathKind::Device;
    if (p.size() > 3) return PathKind::Unc;
    return PathKind::UncDot;
  }
  if (p.size() < 2 || p[1] != ':') return PathKind::Relative;
  if (p.size() > 2 && IsSeparator(p[2])) return PathKind::AbsoluteDrive;
  return PathKind::RelativeDrive;
}

bool DosDeviceName(const std::string& path, size_t* offset, size_t* length) {
  PathKind kind = KindOfPath(path);
  size_t start = 0;
  switch (kind) {
    case PathKind::Unc: return false;
    case PathKind::Device:
      if (path.size() == 7 && EqualNoCase(path.c_str() + 4, "CON", 3)) {
        *offset = 4;
        *length = 3;
        return true;
      }
      return false;
    case PathKind::AbsoluteDrive:
    case PathKind::RelativeDrive: start = 2; break;
    default: break;
  }
  for (size_t i = start; i < path.size(); ++i) {
    if (IsSeparator(path[i])) start = i + 1;
  }
  size_t end = start;
  while (end < path.size() && path[end] != '.' && path[end] != ':') ++end;
  while (end > start && path[end - 1] == ' ') --end;
  const char* name = path.c_str() + start;
  const size_t n = end - start;
  bool device = false;
  if (n == 3) {
    device = EqualNoCase(name, "AUX", 3) || EqualNoCase(name, "CON", 3) || EqualNoCase(name, "NUL", 3) ||
             EqualNoCase(name, "PRN", 3);
  } else if (n == 4) {
    device = (EqualNoCase(name, "COM", 3) || EqualNoCase(name, "LPT", 3)) && name[3] >= '1' && name[3] <= '9';
  } else if (n == 6) {
    device = EqualNoCase(name, "CONIN$", 6);
  } else if (n == 7) {
    device = EqualNoCase(name, "CONOUT$", 7);
  }
  if (!device) return false;
  *offset = start;
  *length = n;
  return true;
}

std::string UnixToDos(const std::string& unixPath) {
  const std::vector<DriveRoot> roots = DriveRoots();
  // The path and each directory above it, deepest first: the first one
  // that is the root of a drive (the first letter where several are) names
  // the drive. A ".." climbs out of the name before it, so that name is
  // passed over too.
  std::string head = unixPath;
  while (head.size() > 1 && head.back() == '/') head.pop_back();
  for (;;) {
    struct stat st;
    if (stat(head.empty() ? "/" : head.c_str(), &st) == 0) {
      for (const DriveRoot& root : roots) {
        if (root.dev != st.st_dev || root.ino != st.st_ino) continue;
        std::string rest = unixPath.substr(head == "/" ? 0 : head.size());
        std::string dos(1, static_cast<char>(root.letter - 'a' + 'A'));
        dos += ':';
        for (char c : rest) dos += c == '/' ? '\\' : c;
        if (dos.size() == 2) dos += '\\';
        return dos;
      }
    }
    if (head.empty() || head == "/") return std::string();
    int skip = 0;
    do {
      size_t slash = head.rfind('/');
      std::string last = head.substr(slash + 1);
      head.resize(slash == std::string::npos ? 0 : slash);
      if (last == "..") {
        skip += 1;
      } else if (last != "." && !last.empty() && skip > 0) {
        skip -= 1;
      } else {
        break;
      }
    } while (!head.empty());
    if (head.empty()) head = "/";
  }
}

std::string CurrentDosDirectory(bool utf8) {
  std::vector<char> buffer(4096);
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return "C:\\windows\\";
    buffer.resize(buffer.size() * 2);
  }
  std::string dos = UnixToDos(buffer.data());
  if (dos.empty()) {
    // No drive holds it (a prefix without Z:): it is named by its Unix
    // path, the way Wine's file calls take one ("\\?\unix\home\rec"). Wine
    // itself answers "unix\home\rec" there, which is no full path: joined to
    // a file's name it is taken from the current directory once more and
    // names nothing, and Vastel.exe under Wine does not find its security
    // file in such a directory.
    dos = "\\\\?\\unix";
    for (const char* c = buffer.data(); *c; ++c) dos += *c == '/' ? '\\' : *c;
  }
  if (!utf8) dos = AnsiName(dos);
  if (dos.back() != '\\') dos += '\\';
  return dos;
}

bool CurrentUnderNoDrive() {
  // Asked where a name was not found as spelled; the answer is kept for the
  // directory and prefix it was found for.
  static std::mutex* lock = new std::mutex;
  static std::string* asked = new std::string;
  static bool under = false;
  std::vector<char> buffer(4096);
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return false;
    buffer.resize(buffer.size() * 2);
  }
  const std::string key = DosDevices() + '\n' + buffer.data();
  std::lock_guard<std::mutex> guard(*lock);
  if (*asked != key) {
    under = UnixToDos(buffer.data()).empty();
    *asked = key;
  }
  return under;
}

namespace {

// Whether a path holds a ".." name.
bool ClimbsUp(const std::string& path) {
  for (size_t at = path.find(".."); at != std::string::npos; at = path.find("..", at + 1)) {
    const bool starts = at == 0 || IsSeparator(path[at - 1]);
    const bool ends = at + 2 == path.size() || IsSeparator(path[at + 2]);
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

bool FullPathName(const std::string& name, std::string* full, bool forDisk) {
  // Nothing but blanks is no path.
  if (name.find_first_not_of(' ') == std::string::npos) return false;
  std::string head;
  size_t skip = 0;  // of the name, taken by the head
  size_t mark = 0;
  std::string current;
  auto currentDirectory = [&]() -> const std::string& {
    if (current.empty()) current = CurrentDosDirectory(forDisk);
    return current;
  };
  switch (KindOfPath(name)) {
    case PathKind::Unc: mark = SkipUncPrefix(name, 0); break;
    case PathKind::Device: mark = 4; break;
    case PathKind::AbsoluteDrive: mark = 3; break;
    case PathKind::RelativeDrive: {
      const std::string& cwd = currentDirectory();
      const bool current = cwd.size() > 1 && cwd[1] == ':' && EqualNoCase(cwd.c_str(), name.c_str(), 1);
      if (!current) {
        // The other drives keep no current directory here: their root.
        head = std::string(1, name[0]) + ":\\";
        skip = 2;
        mark = 3;
        break;
      }
      skip = 2;
      head = cwd;
      mark = 3;
      break;
    }
    case PathKind::Relative: {
      head = currentDirectory();
      mark = head.size() > 1 && head[1] == ':' ? 3 : SkipUncPrefix(head, 0);
      break;
    }
    case PathKind::Rooted: {
      if (name[0] == '/' && forDisk && ZIsRoot() && !ClimbsUp(name)) {
        // A Unix path, named by the drive that holds it. Where Z: is the
        // root it holds them all; a deeper drive's name for the path leads
        // to the same file, and finding that drive costs a look at every
        // directory above the path and at every drive. Not so where a ".."
        // follows a link: the drive is found on the disk, past the link.
        head = "Z:";
        mark = 3;
        break;
      }
      if (name[0] == '/') {
        std::string dos = UnixToDos(forDisk ? name : DiskName(name));
        if (!dos.empty()) {
          head = forDisk ? dos : AnsiName(dos);
          skip = name.size();
          mark = 3;
          break;
        }
      }
      const std::string& cwd = currentDirectory();
      if (cwd.size() > 1 && cwd[1] == ':') {
        head = cwd.substr(0, 2);
        mark = 3;
      } else {
        mark = SkipUncPrefix(cwd, 0);
        head = cwd.substr(0, mark);
      }
      break;
    }
    case PathKind::UncDot:
      head = "\\\\.\\";
      skip = 3;
      mark = 4;
      break;
  }
  *full = head + name.substr(std::min(skip, name.size()));
  CollapsePath(*full, mark);
  return true;
}

}  // namespace posix
}  // namespace platform

using platform::posix::FullPathName;

DWORD GetFullPathNameA(LPCSTR name, DWORD size, LPSTR buffer, LPSTR* filePart) {
  if (filePart) *filePart = nullptr;
  if (platform::posix::Injected("GetFullPathNameA", std::string(), ERROR_ACCESS_DENIED)) return 0;
  if (!name || std::strlen(name) > MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  std::string full;
  size_t offset = 0, length = 0;
  if (platform::posix::DosDeviceName(name, &offset, &length)) {
    full = "\\\\.\\" + std::string(name + offset, length);
  } else if (!FullPathName(name, &full)) {
    return 0;
  }
  if (full.size() >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  // As on Windows: with too small a buffer, the size needed including the
  // terminating zero; otherwise the length copied.
  if (!buffer || size <= full.size()) return static_cast<DWORD>(full.size() + 1);
  std::memcpy(buffer, full.c_str(), full.size() + 1);
  // The name after the last backslash, but for a device and for a
  // "\\server" alone.
  size_t last = full.find_last_of('\\');
  if (filePart && length == 0 && last != std::string::npos && last >= 2 && last + 1 < full.size()) {
    *filePart = buffer + last + 1;
  }
  return static_cast<DWORD>(full.size());
}
