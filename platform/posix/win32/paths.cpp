// Paths: which file a Windows path names on this side, found the way Wine
// finds it, so that one recorder directory serves the Linux program and
// Vastel.exe under Wine alike.
//
// Backslashes are slashes here, and names are UTF-8 (names.cpp). A path that
// starts with a drive letter goes through the Wine prefix's dosdevices links
// ("c:" -> "../drive_c", "z:" -> "/"), the prefix being WINEPREFIX or
// ~/.wine; where there is no prefix, Z: is the root and no other drive
// exists.
//
// Names are found without regard to letter case, component by component:
// the exact spelling where it exists, else the first entry that differs from
// it only in case, in the order the directory lists its entries (readdir
// order; that is Wine's pick where several entries qualify). A component
// with no such entry keeps the spelling given, so a file that is made there
// gets the name the logic gave it. The dosdevices links themselves are taken
// as spelled.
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

// A path on this side, and how much of its head is taken as spelled.
struct Mapped {
  std::string path;
  size_t exact = 0;
};

Mapped Map(const char* windowsPath) {
  Mapped mapped;
  mapped.path = DiskName(windowsPath ? windowsPath : "");
  for (char& c : mapped.path) {
    if (c == '\\') c = '/';
  }
  const std::string& p = mapped.path;
  char letter = p.size() >= 2 && p[1] == ':' ? LowerAscii(p[0]) : '\0';
  if (letter < 'a' || letter > 'z') return mapped;
  // "C:" alone, or followed by a name, is taken from the drive's root.
  std::string rest = p.substr(2);
  if (rest.empty() || rest[0] != '/') rest.insert(0, "/");
  std::string dosdevices = WinePrefix() + "/dosdevices";
  struct stat st;
  if (letter == 'z' && stat(dosdevices.c_str(), &st) != 0) {
    mapped.path = rest;
    mapped.exact = 0;
    return mapped;
  }
  // A drive the prefix does not link (or any drive but Z: without a prefix)
  // names nothing, and its paths are not found.
  std::string drive = dosdevices + "/" + letter + ":";
  mapped.path = drive + rest;
  mapped.exact = drive.size();
  return mapped;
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
std::string Resolve(const Mapped& mapped) {
  const std::string& path = mapped.path;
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

std::string MapPath(const char* path) { return Map(path).path; }

std::string FindMissing(const char* windowsPath) { return Resolve(Map(windowsPath)); }

std::string FindPath(const char* windowsPath) {
  Mapped mapped = Map(windowsPath);
  struct stat st;
  // The exact spelling first: that is every lookup of a file that exists as
  // the logic spells it, and it costs one call.
  if (mapped.path.empty() || stat(mapped.path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) {
    return mapped.path;
  }
  return Resolve(mapped);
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
