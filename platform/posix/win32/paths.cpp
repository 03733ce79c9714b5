// Paths: which file a Windows path names on this side, found the way Wine
// finds it, so that one recorder directory serves the Linux program and
// Vastel.exe under Wine alike.
//
// Backslashes are slashes here. A path that starts with a drive letter goes
// through the Wine prefix's dosdevices links ("c:" -> "../drive_c",
// "z:" -> "/"), the prefix being WINEPREFIX or ~/.wine; where there is no
// prefix, Z: is the root and no other drive exists.
//
// Names are found without regard to ASCII letter case, component by
// component: the exact spelling where it exists, else the first entry that
// differs from it only in case, in the order the directory lists its
// entries (readdir order; that is Wine's pick where several entries
// qualify). A component with no such entry keeps the spelling given, so a
// file that is made there gets the name the logic gave it. The dosdevices
// links themselves are taken as spelled.

#include <dirent.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal.h"

namespace platform {
namespace posix {

namespace {

bool SameIgnoringCase(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] && i < b.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return a[i] == '\0' && i == b.size();
}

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
  mapped.path = windowsPath ? windowsPath : "";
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

std::string Folded(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) c = LowerAscii(c);
  return folded;
}

// The first entry of the directory that differs from the name only in ASCII
// letter case, read from the directory itself; empty when there is none.
std::string ScanFor(const std::string& directory, const std::string& name) {
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (!dir) return std::string();
  std::string found;
  while (struct dirent* entry = readdir(dir)) {
    if (SameIgnoringCase(entry->d_name, name)) {
      found = entry->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

// Listings of the directories searched so, kept while the kernel reports
// (through inotify) no change that would make them wrong. Without them a
// purge of a channel whose Ext directory is missing would read the whole
// channel directory for every volume number, twice over.
//
// An entry removed is struck off the listing; an entry added drops the
// listing, which is read again when next needed, since where the new name
// stands among the others is the directory's to say. The kernel queues an
// event before the call that caused it returns, so a change that another
// process finished before a lookup is seen by that lookup. Where inotify is
// not to be had, every lookup reads the directory.
class Listings {
 public:
  std::string FirstLike(const std::string& directory, const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    const char* path = directory.empty() ? "." : directory.c_str();
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode) || !Watching()) return ScanFor(directory, name);
    Drain();
    Key key{st.st_dev, st.st_ino};
    auto it = listings_.find(key);
    if (it == listings_.end() || !it->second.valid) {
      if (!List(path, key)) return ScanFor(directory, name);
      it = listings_.find(key);
    }
    const Listing& listing = it->second;
    auto like = listing.byFolded.find(Folded(name));
    if (like == listing.byFolded.end()) return std::string();
    for (size_t at : like->second) {
      if (!listing.gone[at]) return listing.names[at];
    }
    return std::string();
  }

 private:
  using Key = std::pair<dev_t, ino_t>;
  struct Listing {
    int watch = -1;
    bool valid = false;
    std::vector<std::string> names;  // in the order the directory lists them
    std::vector<bool> gone;
    std::unordered_map<std::string, size_t> at;
    std::unordered_map<std::string, std::vector<size_t>> byFolded;
  };
  // Beyond this many directories, all are forgotten and listed anew.
  static const size_t kMaxListings = 64;

  bool Watching() {
    // A forked child reads events of its own.
    if (owner_ != getpid()) {
      if (events_ >= 0) close(events_);
      events_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      owner_ = getpid();
      listings_.clear();
      watches_.clear();
    }
    return events_ >= 0;
  }

  void ForgetAll() {
    for (const auto& entry : listings_) inotify_rm_watch(events_, entry.second.watch);
    listings_.clear();
    watches_.clear();
  }

  bool List(const char* path, const Key& key) {
    if (listings_.size() >= kMaxListings && !listings_.count(key)) ForgetAll();
    const uint32_t changes = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
    int watch = inotify_add_watch(events_, path, changes | IN_ONLYDIR);
    if (watch < 0) return false;
    DIR* dir = opendir(path);
    struct stat st;
    // The path may name another directory by now: then nothing is kept.
    if (!dir || fstat(dirfd(dir), &st) != 0 || Key{st.st_dev, st.st_ino} != key) {
      if (dir) closedir(dir);
      auto other = watches_.find(watch);
      if (other == watches_.end() || other->second != key) inotify_rm_watch(events_, watch);
      return false;
    }
    Listing& listing = listings_[key];
    listing = Listing();
    listing.watch = watch;
    watches_[watch] = key;
    while (struct dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      listing.at[name] = listing.names.size();
      listing.byFolded[Folded(name)].push_back(listing.names.size());
      listing.names.push_back(name);
    }
    closedir(dir);
    listing.gone.assign(listing.names.size(), false);
    listing.valid = true;
    return true;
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
        auto watched = watches_.find(event->wd);
        if (watched == watches_.end()) continue;
        auto it = listings_.find(watched->second);
        if (event->mask & IN_IGNORED) watches_.erase(watched);
        // (A listing made since under another watch is not this event's.)
        if (it == listings_.end() || it->second.watch != event->wd) continue;
        Listing& listing = it->second;
        if (event->mask & IN_IGNORED) {
          listings_.erase(it);
        } else if (event->mask & (IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
          listing.valid = false;
        } else if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) && event->len > 0 && listing.valid) {
          auto name = listing.at.find(event->name);
          if (name != listing.at.end()) {
            listing.gone[name->second] = true;
            listing.at.erase(name);
          }
        }
      }
    }
  }

  std::mutex lock_;
  pid_t owner_ = -1;
  int events_ = -1;
  std::map<Key, Listing> listings_;
  std::unordered_map<int, Key> watches_;
};

std::string FirstEntryLike(const std::string& directory, const std::string& name) {
  // Never destroyed: lookups may come from static destructors to the end.
  static Listings* listings = new Listings;
  return listings->FirstLike(directory, name);
}

bool EntryExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The components after the head, each as it stands on disk, from `from` on;
// `found` holds what precedes them.
std::string FindFrom(const std::string& path, size_t from, std::string found) {
  bool missing = false;
  size_t at = from;
  while (at < path.size()) {
    if (path[at] == '/') {
      found += '/';
      ++at;
      continue;
    }
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(at, end - at);
    // Past a component that does not exist, nothing below it can.
    if (!missing && name != "." && name != ".." && !EntryExists(found + name)) {
      std::string like = FirstEntryLike(found, name);
      if (like.empty()) {
        missing = true;
      } else {
        name = like;
      }
    }
    found += name;
    at = end;
  }
  return found;
}

}  // namespace

std::string MapPath(const char* path) { return Map(path).path; }

std::string FindPath(const char* windowsPath) {
  Mapped mapped = Map(windowsPath);
  const std::string& path = mapped.path;
  struct stat st;
  // The exact spelling first: that is every lookup of a file that exists as
  // the logic spells it, and it costs one call.
  if (path.empty() || stat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return path;
  // Most often the directory is right and only the last name differs.
  size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash >= mapped.exact && slash > 0) {
    std::string parent = path.substr(0, slash);
    if (stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return FindFrom(path, slash + 1, parent + "/");
  }
  return FindFrom(path, mapped.exact, path.substr(0, mapped.exact));
}

bool ReadOnly(const struct stat& st) { return !S_ISDIR(st.st_mode) && !(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)); }

}  // namespace posix
}  // namespace platform
