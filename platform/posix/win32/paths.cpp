// Paths: which file a Windows path names on this side, found the way Wine
// finds it, so that one recorder directory serves the Linux program and
// Vastel.exe under Wine alike, and a path never leads anywhere Wine would
// not take it.
//
// In two steps, as Wine takes them. First the path becomes a full Windows
// path in the text alone, as GetFullPathNameA makes it (fullpath.cpp): the
// current directory and drive, "." and "..", doubled separators, trailing
// dots and blanks. Then that full path is mapped to the disk through the
// Wine prefix's dosdevices links: "C:\x" is <prefix>/dosdevices/c:/x,
// "\\server\share\x" is <prefix>/dosdevices/unc/server/share/x; the prefix
// is WINEPREFIX or ~/.wine, and where it has no dosdevices directory, Z: is
// the root and no other drive or share exists. A path that names nothing
// there (a drive or share the prefix does not link, a name with a
// character Windows refuses, a "." or ".." left by "\\?\") is refused
// with the error Wine gives, and nothing is looked up. A relative path that
// stays within the current directory is taken from it as it stands, which
// is where its full path leads.
//
// Names below the drive or share are found without regard to letter case,
// component by component: the exact spelling where it exists, else the
// first entry that differs from it only in case, in the order the directory
// lists its entries (readdir order; that is Wine's pick where several
// entries qualify). A component with no such entry keeps the spelling
// given, so a file that is made there gets the name the logic gave it. The
// dosdevices links themselves are taken as spelled.
//
// A path is tried as spelled first; its components are walked only when it
// is not there. What the walks find is kept, bounded: the directories
// resolved (spelled -> as on disk) and the entries looked up in a directory
// (found or not), never whole listings, so the memory a purge takes does not
// grow with the recorder.

#include <dirent.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "internal.h"

namespace platform {
namespace posix {

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string WinePrefix() {
  const char* prefix = std::getenv("WINEPREFIX");
  if (prefix && *prefix) return prefix;
  const char* home = std::getenv("HOME");
  std::string directory = (home && *home) ? home : "";
  if (directory.empty()) {
    struct passwd* user = getpwuid(getuid());
    if (user && user->pw_dir) directory = user->pw_dir;
  }
  return directory + "/.wine";
}

namespace {

// Whether the prefix has its dosdevices directory, asked once for each
// prefix named (a program does not change its prefix while it runs), and
// asked again by a lookup that found nothing.
struct PrefixState {
  std::mutex lock;
  std::string prefix;
  bool known = false;
  bool has = false;
  bool zIsRoot = false;  // Z: is the root: Z:\x is /x
};

PrefixState& ThePrefix() {
  static PrefixState* state = new PrefixState;
  return *state;
}

struct PrefixFacts {
  bool has;
  bool zIsRoot;
};

PrefixFacts Prefix(bool again) {
  PrefixState& state = ThePrefix();
  const std::string prefix = WinePrefix();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!state.known || again || state.prefix != prefix) {
    struct stat st, root, z;
    state.prefix = prefix;
    state.has = stat((prefix + "/dosdevices").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    state.zIsRoot = !state.has || (stat((prefix + "/dosdevices/z:").c_str(), &z) == 0 && stat("/", &root) == 0 &&
                                   z.st_dev == root.st_dev && z.st_ino == root.st_ino);
    state.known = true;
  }
  return PrefixFacts{state.has, state.zIsRoot};
}

bool CheckPrefix(bool again) { return Prefix(again).has; }

}  // namespace

bool UnixLookup(const DiskPath& mapped) { return mapped.unix || (mapped.fromCurrent && CurrentUnderNoDrive()); }

namespace {

// What Windows refuses in a name: '/' can be in one only where "\\?\"
// handed the rest over as it stood, and is refused there too.
bool InvalidNameCharacter(char c) {
  return static_cast<unsigned char>(c) < 0x20 || std::strchr("*?<>|\"/", c) != nullptr;
}

// The names of `rest` (backslashes between them, one before the first)
// as Wine's lookup takes them: 0, or the error of a path that names
// nothing. A character Windows refuses, or a "." or ".." or empty name
// (only a "\\?\" path keeps them), makes the path invalid. A pattern's
// last name is matched, not looked up: it may hold anything but a '/',
// which matches no name.
DWORD CheckNames(const std::string& rest, bool pattern) {
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = rest.find('\\', start + 1);
    if (end == std::string::npos) end = rest.size();
    const bool last = end == rest.size();
    std::string name = rest.substr(start + 1, end - start - 1);
    // A trailing separator ends the path: it asks for a directory.
    if (name.empty() && last && start > 0) return 0;
    if (name.empty() || name == "." || name == "..") {
      if (!(start == 0 && name.empty() && last)) return ERROR_INVALID_NAME;
    }
    if (pattern && last) return name.find('/') == std::string::npos ? 0 : ERROR_FILE_NOT_FOUND;
    for (char c : name) {
      if (InvalidNameCharacter(c)) return ERROR_INVALID_NAME;
    }
    start = end;
  }
  return 0;
}

// The names of a "\\?\unix" path's rest as Wine takes them: 0, or the
// error of a path that names nothing. Wine hands the rest to the Unix side
// as one path, '/' separating there as the kernel takes it; but the names
// between backslashes are Windows names, and a ".", ".." or empty one
// (only a final backslash may end the path) makes it invalid, so that no
// "..\" after "\\?\unix\" climbs. Nothing else is refused: a name
// holding '*' or a control character is merely not found. A search's mask
// comes after the last backslash; without one there is no directory to
// search.
DWORD CheckUnixNames(const std::string& rest, bool pattern) {
  if (pattern && rest.find('\\') == std::string::npos) return ERROR_INVALID_NAME;
  size_t start = rest.find('\\');
  while (start != std::string::npos) {
    size_t end = rest.find('\\', start + 1);
    const bool last = end == std::string::npos;
    if (last) end = rest.size();
    const std::string name = rest.substr(start + 1, end - start - 1);
    if (name.empty() && last) return 0;
    if (name.empty() || name == "." || name == "..") return ERROR_INVALID_NAME;
    if (pattern && last) return name.find('/') == std::string::npos ? 0 : ERROR_FILE_NOT_FOUND;
    start = last ? std::string::npos : end;
  }
  return 0;
}

// How many names `rest` holds.
size_t NameCount(const std::string& rest) {
  size_t count = 0;
  bool inName = false;
  for (char c : rest) {
    if (c == '\\') {
      inName = false;
    } else if (!inName) {
      inName = true;
      ++count;
    }
  }
  return count;
}

std::string ToSlashes(std::string text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

bool StartsNoCase(const std::string& text, const char* head) {
  for (size_t i = 0; head[i]; ++i) {
    if (i >= text.size() || LowerAscii(text[i]) != LowerAscii(head[i])) return false;
  }
  return true;
}

// A device name after "\\.\" or "\\?\", or as the last name of a path.
DiskPath DevicePath(const std::string& device) {
  DiskPath d;
  std::string lower;
  for (char c : device) lower += LowerAscii(c);
  if (lower == "nul" || lower == "aux") {
    d.path = "/dev/null";
  } else if (lower == "con" || lower == "conin$" || lower == "conout$") {
    d.error = ERROR_INVALID_HANDLE;  // no console
  } else if (lower == "prn" || ((lower.compare(0, 3, "com") == 0 || lower.compare(0, 3, "lpt") == 0) &&
                                lower.size() == 4 && lower[3] >= '1' && lower[3] <= '9')) {
    // What the prefix links it to, if anything.
    d.path = CheckPrefix(false) ? DosDevices() + "/" + lower : std::string();
    if (d.path.empty()) d.error = ERROR_FILE_NOT_FOUND;
  } else {
    d.error = ERROR_FILE_NOT_FOUND;
  }
  d.exact = d.path.size();
  d.device = true;
  return d;
}

// The full path after Windows' "\??\" (in UTF-8): "C:\x",
// "UNC\server\share\x", "unix\path" (Wine's name for a Unix path), or a
// device's name.
DiskPath FromNtName(const std::string& nt, bool pattern) {
  DiskPath d;
  std::string rest;
  if (StartsNoCase(nt, "UNC\\")) {
    rest = nt.substr(3);
    d.share = true;
    if (CheckPrefix(false)) {
      d.path = DosDevices() + "/unc";
    } else {
      // Without a prefix no share exists.
      d.error = ERROR_PATH_NOT_FOUND;
      return d;
    }
  } else if (StartsNoCase(nt, "unix") && nt.size() > 4 && IsSeparator(nt[4])) {
    // The rest is a Unix path, its separators either way, spelled exactly
    // as it is to be found.
    rest = nt.substr(4);
    d.unix = true;
    d.error = CheckUnixNames(rest, pattern);
    if (d.error) return d;
    d.path = ToSlashes(rest);
    d.exact = d.path.size();
    d.names = NameCount(rest);
    d.directory = rest.size() > 1 && rest.back() == '\\';
    return d;
  } else if (nt.size() >= 2 && nt[1] == ':') {
    const char letter = LowerAscii(nt[0]);
    rest = nt.substr(2);
    if (InvalidNameCharacter(letter)) {
      d.error = ERROR_INVALID_NAME;
      return d;
    }
    // "C:x" without the root's separator is no place on the drive.
    if (!rest.empty() && rest[0] != '\\') {
      d.error = ERROR_PATH_NOT_FOUND;
      return d;
    }
    d.drive = true;
    if (letter == 'z' && ZIsRoot()) {
      d.path.clear();  // the root itself, without the link's detour
    } else if (CheckPrefix(false)) {
      d.path = DosDevices() + "/" + letter + ":";
    } else {
      d.error = NameCount(rest) == 1 ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
      return d;
    }
  } else if (!nt.empty() && nt.find('\\') == std::string::npos) {
    // A device is no directory to search.
    if (pattern) {
      d.error = ERROR_INVALID_NAME;
      return d;
    }
    return DevicePath(nt);
  } else {
    d.error = ERROR_INVALID_NAME;
    return d;
  }
  if (rest.empty()) rest = "\\";
  d.error = CheckNames(rest, pattern);
  if (d.error) {
    d.path.clear();
    return d;
  }
  d.exact = d.path.size();
  d.names = NameCount(rest);
  d.path += ToSlashes(rest);
  d.directory = rest.size() > 1 && rest.back() == '\\';
  return d;
}

// The first entry of the directory that differs from the name only in
// letter case, read from the directory itself; empty when there is none.
std::string ScanFor(const std::string& directory, const std::string& name) {
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (!dir) return std::string();
  const std::u32string wanted = FoldedName(name);
  std::string found;
  while (struct dirent* entry = readdir(dir)) {
    if (FoldedName(entry->d_name) == wanted) {
      found = entry->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

// What lookups in a directory found, kept while the kernel reports
// (through inotify) no change that would make it wrong: a name that had no
// entry like it keeps having none until an entry is added, and an entry
// found is struck off when it goes. Without this a purge of a channel whose
// Ext directory is missing would read the whole channel directory for every
// volume file, once to see that Ext is not there. The kernel queues an event
// before the call that caused it returns, so a change that another process
// finished before a lookup is seen by that lookup. Where inotify is not to be
// had, every lookup reads the directory.
//
// At most kMaxEntries answers are kept, the least recently used going
// first, so the memory is the same for a recorder of any size.
class Lookups {
 public:
  std::string FirstLike(const std::string& directory, const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    const char* path = directory.empty() ? "." : directory.c_str();
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode) || !Watching()) return ScanFor(directory, name);
    Drain();
    Key key{st.st_dev, st.st_ino, name};
    auto it = index_.find(key);
    if (it != index_.end()) {
      order_.splice(order_.begin(), order_, it->second);
      return it->second->found;
    }
    const uint32_t changes = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
    int watch = inotify_add_watch(events_, path, changes | IN_ONLYDIR);
    std::string found = ScanFor(directory, name);
    // The path may name another directory by now: then nothing is kept.
    struct stat again;
    if (watch < 0 || stat(path, &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino) {
      return found;
    }
    if (order_.size() >= kMaxEntries) Forget(std::prev(order_.end()));
    order_.push_front(Entry{key, found, watch});
    index_[key] = order_.begin();
    ++watched_[watch];
    return found;
  }

 private:
  struct Key {
    dev_t dev;
    ino_t ino;
    std::string name;
    bool operator==(const Key& other) const { return dev == other.dev && ino == other.ino && name == other.name; }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<std::string>()(k.name) ^ (static_cast<size_t>(k.ino) * 0x9E3779B97F4A7C15ull) ^
             static_cast<size_t>(k.dev);
    }
  };
  struct Entry {
    Key key;
    std::string found;  // empty: no entry like it
    int watch;
  };
  using Order = std::list<Entry>;
  static const size_t kMaxEntries = 64;

  bool Watching() {
    // A forked child reads events of its own.
    if (owner_ != getpid()) {
      if (events_ >= 0) close(events_);
      events_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      owner_ = getpid();
      order_.clear();
      index_.clear();
      watched_.clear();
    }
    return events_ >= 0;
  }

  void Forget(Order::iterator it) {
    auto watch = watched_.find(it->watch);
    if (watch != watched_.end() && --watch->second == 0) {
      inotify_rm_watch(events_, it->watch);
      watched_.erase(watch);
    }
    index_.erase(it->key);
    order_.erase(it);
  }

  void ForgetAll() {
    for (const auto& watch : watched_) inotify_rm_watch(events_, watch.first);
    order_.clear();
    index_.clear();
    watched_.clear();
  }

  // Every answer about the watched directory, or those naming the entry
  // that went.
  void Strike(int watch, const char* gone) {
    for (auto it = order_.begin(); it != order_.end();) {
      auto next = std::next(it);
      if (it->watch == watch && (!gone || it->found == gone)) Forget(it);
      it = next;
    }
  }

  void Drain() {
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
      ssize_t got = read(events_, buffer, sizeof buffer);
      if (got <= 0) return;
      for (ssize_t at = 0; at < got;) {
        const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
          ForgetAll();
          continue;
        }
        if (!watched_.count(event->wd)) continue;
        if (event->mask & IN_IGNORED) {
          Strike(event->wd, nullptr);
          watched_.erase(event->wd);
        } else if (event->mask & (IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
          // Where a new name stands among the others is the directory's to
          // say: it may come before the one found.
          Strike(event->wd, nullptr);
        } else if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) && event->len > 0) {
          Strike(event->wd, event->name);
        }
      }
    }
  }

  std::mutex lock_;
  pid_t owner_ = -1;
  int events_ = -1;
  Order order_;
  std::unordered_map<Key, Order::iterator, KeyHash> index_;
  std::unordered_map<int, int> watched_;  // watch -> answers kept under it
};

Lookups& TheLookups() {
  // Never destroyed: lookups may come from static destructors to the end.
  static Lookups* lookups = new Lookups;
  return *lookups;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.empty() ? "." : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EntryExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The directories resolved lately: a directory spelled in other letter case
// than on disk is walked once, and every file looked up in it afterwards
// costs a look at the directory and one at the file.
class ResolvedDirectories {
 public:
  bool Find(const std::string& spelled, std::string* onDisk) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->first != spelled) continue;
      *onDisk = it->second;
      kept_.splice(kept_.begin(), kept_, it);
      return true;
    }
    return false;
  }
  void Keep(const std::string& spelled, const std::string& onDisk) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->first == spelled) {
        kept_.erase(it);
        break;
      }
    }
    if (kept_.size() >= kMax) kept_.pop_back();
    kept_.emplace_front(spelled, onDisk);
  }

 private:
  static const size_t kMax = 16;
  std::mutex lock_;
  std::list<std::pair<std::string, std::string>> kept_;
};

ResolvedDirectories& TheDirectories() {
  static ResolvedDirectories* directories = new ResolvedDirectories;
  return *directories;
}

// The name of an entry of the directory (as on disk), as spelled where it
// exists so, else the first entry like it; empty when there is none.
std::string EntryLike(const std::string& directory, const std::string& name) {
  if (name == "." || name == ".." || EntryExists(directory + name)) return name;
  return TheLookups().FirstLike(directory.empty() ? directory : directory.substr(0, directory.size() - 1), name);
}

// The directory `spelled` (ending in '/', from `exact` on walked) as it
// stands on disk, ending in '/'; false when it is not there.
bool ResolveDirectory(const std::string& spelled, size_t exact, std::string* onDisk) {
  if (spelled.size() <= exact || spelled == "/" || IsDirectory(spelled)) {
    *onDisk = spelled;
    return true;
  }
  std::string kept;
  if (TheDirectories().Find(spelled, &kept) && IsDirectory(kept)) {
    *onDisk = kept;
    return true;
  }
  size_t slash = spelled.rfind('/', spelled.size() - 2);
  std::string parent = slash == std::string::npos ? std::string() : spelled.substr(0, slash + 1);
  std::string name = spelled.substr(parent.size(), spelled.size() - 1 - parent.size());
  std::string parentOnDisk;
  if (parent.size() < exact) return false;
  if (!ResolveDirectory(parent, exact, &parentOnDisk)) return false;
  // A doubled separator names the same directory.
  if (name.empty()) {
    *onDisk = parentOnDisk + "/";
    return true;
  }
  std::string like = EntryLike(parentOnDisk, name);
  if (like.empty() || !IsDirectory(parentOnDisk + like)) return false;
  *onDisk = parentOnDisk + like + "/";
  TheDirectories().Keep(spelled, *onDisk);
  return true;
}

// The mapped path, known not to exist as spelled, as found on disk.
std::string Resolve(const DiskPath& mapped) {
  const std::string& path = mapped.path;
  if (mapped.error || mapped.device) return path;
  // A Unix path is spelled exactly, also one taken from a current directory
  // that no drive holds (Wine names that directory by its Unix path).
  if (UnixLookup(mapped)) return path;
  // Trailing slashes stay as they are; the name before them is looked up.
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return path;
  size_t slash = path.rfind('/', end);
  std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  if (slash != std::string::npos && slash + 1 < mapped.exact) return path;
  std::string name = path.substr(parent.size(), end + 1 - parent.size());
  std::string parentOnDisk;
  // Past a component that does not exist, nothing below it can.
  if (!ResolveDirectory(parent, mapped.exact, &parentOnDisk)) return path;
  std::string like = EntryLike(parentOnDisk, name);
  return parentOnDisk + (like.empty() ? name : like) + path.substr(end + 1);
}

}  // namespace

std::string DosDevices() { return WinePrefix() + "/dosdevices"; }

bool IsWinePrefix(const std::string& directory) {
  struct stat st;
  if (stat((directory + "/dosdevices").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return stat((directory + "/system.reg").c_str(), &st) == 0 ||
         stat((directory + "/.update-timestamp").c_str(), &st) == 0;
}

bool HasPrefix() { return CheckPrefix(false); }

bool ZIsRoot() { return Prefix(false).zIsRoot; }

DiskPath ToDisk(const char* windowsPath, bool pattern) {
  const std::string ansi = windowsPath ? windowsPath : "";
  // Nothing, or nothing but blanks, is no path.
  if (ansi.find_first_not_of(' ') == std::string::npos) {
    DiskPath d;
    d.error = ERROR_PATH_NOT_FOUND;
    return d;
  }
  // In UTF-8 from here on, as the names stand on disk: the current
  // directory joins the path in the same form.
  const std::string name = DiskName(ansi);
  // "\\?\" hands the rest over as it stands.
  if (name.size() >= 4 && name.compare(0, 4, "\\\\?\\") == 0) return FromNtName(name.substr(4), pattern);
  size_t offset = 0, length = 0;
  if (DosDeviceName(ansi, &offset, &length)) {
    if (!pattern) return DevicePath(ansi.substr(offset, length));
    // A search whose last name is a device finds the device alone, in a
    // directory that must be there: the directory is the one searched.
    DiskPath d = ToDisk((ansi.substr(0, offset) + "*").c_str(), true);
    if (!d.error) d.deviceEntry = ansi.substr(offset, length);
    return d;
  }
  if (KindOfPath(name) == PathKind::Relative) {
    // A relative path that stays within the current directory is taken
    // from it as it stands; one that climbs out needs the directory's name.
    std::string full = "\\" + name;
    bool clamped = false;
    CollapsePath(full, 1, &clamped);
    if (!clamped) {
      DiskPath d;
      d.fromCurrent = true;
      d.error = CheckNames(full, pattern);
      if (d.error) return d;
      d.names = NameCount(full);
      d.directory = full.size() > 1 && full.back() == '\\';
      d.path = full.size() > 1 ? ToSlashes(full.substr(1)) : std::string(".");
      return d;
    }
  }
  std::string full;
  FullPathName(name, &full, true);
  switch (KindOfPath(full)) {
    case PathKind::Unc: return FromNtName("UNC\\" + full.substr(2), pattern);
    case PathKind::Device:
    case PathKind::UncDot: return FromNtName(full.size() > 4 ? full.substr(4) : std::string(), pattern);
    default: return FromNtName(full, pattern);
  }
}

std::string MapPath(const char* path) {
  // As a pattern, so that a rule may name a search.
  DiskPath d = ToDisk(path, true);
  return d.error ? std::string() : d.path;
}

std::string FindMissing(const DiskPath& mapped) { return Resolve(mapped); }

std::string FindPath(const DiskPath& mapped) {
  struct stat st;
  // The exact spelling first: that is every lookup of a file that exists as
  // the logic spells it, and it costs one call.
  if (mapped.error || mapped.device || mapped.path.empty() || stat(mapped.path.c_str(), &st) == 0 ||
      (errno != ENOENT && errno != ENOTDIR)) {
    return mapped.path;
  }
  return Resolve(mapped);
}

DWORD MissingError(const DiskPath& mapped, const std::string& path, int error) {
  if (error != ENOENT && error != ENOTDIR) return ErrorFromErrno(error, path);
  // A Unix path is looked up whole: whatever part of it is missing, the
  // name is not found.
  if (UnixLookup(mapped)) return ERROR_FILE_NOT_FOUND;
  // A drive or share the prefix does not link: Wine takes a drive's root as
  // there (its one name not found), a share as a path not found.
  if (mapped.exact > 0 && !mapped.device) {
    struct stat st;
    std::string head = mapped.path.substr(0, mapped.exact);
    if (stat(head.c_str(), &st) != 0) {
      CheckPrefix(true);
      if (mapped.share) return ERROR_PATH_NOT_FOUND;
      return mapped.names == 1 ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    if (mapped.share) {
      // The server and the share, in any letter case.
      size_t server = mapped.path.find('/', mapped.exact + 1);
      size_t share = server == std::string::npos ? std::string::npos : mapped.path.find('/', server + 1);
      std::string root = share == std::string::npos ? mapped.path : mapped.path.substr(0, share);
      DiskPath shareOnly = mapped;
      shareOnly.path = root;
      if (stat(FindPath(shareOnly).c_str(), &st) != 0) return ERROR_PATH_NOT_FOUND;
    }
  }
  return error == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(error, path);
}

bool PathFits(const char* path) {
  if (path && std::strlen(path) > MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}

bool ReadOnly(const struct stat& st) { return !S_ISDIR(st.st_mode) && !(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)); }

}  // namespace posix
}  // namespace platform
