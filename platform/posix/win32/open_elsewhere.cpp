// Files that other processes hold open, for DeleteFileA.
//
// Windows does not delete a file that a handle holds open without
// FILE_SHARE_DELETE; a recorder under Wine, or any other program, may have a
// volume open while a purge runs. The Unix side cannot see a share mode (Wine
// keeps it in its server), so a file that any other process has open stays,
// also one opened with FILE_SHARE_DELETE: the safe side, and a recorder's
// files are not meant to go while something uses them.
//
// Seen by a write lease: the kernel grants one only while no other open file
// description of the file exists (a mapping of it counts too), and a process
// that opens the file while the lease is held waits until it is let go, so
// nothing opens the file between the look and the unlink. The lease costs
// three calls (open, two fcntl) and the close that lets it go. A lease being
// broken is signalled, by default with SIGIO, which ends a process that does
// not handle it: it is signalled with SIGURG instead, which is ignored
// unless handled.
//
// Where the kernel grants no lease for another reason (the file not this
// user's and no CAP_LEASE, a file system without leases, a file that cannot
// be opened for reading), and where this process has the file open itself,
// the descriptors of every other process are looked at in /proc. That sees
// only the processes this user may look into and holds nothing until the
// unlink; and a look at every descriptor of the machine takes milliseconds
// (25 ms with 270 processes and 5,900 descriptors, more than a thousand
// unlinks), so what it found serves the calls of the next 200 ms: a purge
// of 40,000 files then pays for a few looks, not for 40,000, and a file
// opened within that time may still go.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <unordered_set>

#include "internal.h"

namespace platform {
namespace posix {

namespace {

const long long kLookServesMs = 200;

struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId& other) const { return dev == other.dev && ino == other.ino; }
};

struct FileIdHash {
  size_t operator()(const FileId& id) const {
    return std::hash<unsigned long long>()(static_cast<unsigned long long>(id.ino) * 31 + id.dev);
  }
};

long long NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The files other processes have open, as the last look found them.
struct Look {
  std::mutex lock;
  long long takenMs = -1;
  pid_t by = 0;  // (a forked child looks afresh: it is another process)
  std::unordered_set<FileId, FileIdHash> open;
};

Look& TheLook() {
  static Look* look = new Look;  // used to the very end
  return *look;
}

void LookAgain(Look& look) {
  look.open.clear();
  DIR* proc = opendir("/proc");
  if (!proc) return;
  const std::string self = std::to_string(getpid());
  while (struct dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9' || self == entry->d_name) continue;
    const std::string fds = std::string("/proc/") + entry->d_name + "/fd";
    int directory = open(fds.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) continue;  // ended meanwhile, or not ours to look into
    DIR* list = fdopendir(directory);
    if (!list) {
      close(directory);
      continue;
    }
    while (struct dirent* fd = readdir(list)) {
      struct stat st;
      if (fd->d_name[0] != '.' && fstatat(directory, fd->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) {
        look.open.insert(FileId{st.st_dev, st.st_ino});
      }
    }
    closedir(list);
  }
  closedir(proc);
}

}  // namespace

bool OpenInOtherProcess(dev_t dev, ino_t ino) {
  Look& look = TheLook();
  std::lock_guard<std::mutex> guard(look.lock);
  const long long now = NowMs();
  if (look.takenMs < 0 || now - look.takenMs > kLookServesMs || look.by != getpid()) {
    LookAgain(look);
    look.takenMs = NowMs();
    look.by = getpid();
  }
  return look.open.count(FileId{dev, ino}) > 0;
}

bool DeleteLease::Take(const std::string& path, const struct stat& st, bool openHere) {
  if (openHere) return !OpenInOtherProcess(st.st_dev, st.st_ino);
  // Not blocking (should the name be a FIFO by now), not following a link.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return !OpenInOtherProcess(st.st_dev, st.st_ino);
  if (fcntl(fd, F_SETSIG, SIGURG) == 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
    fd_ = fd;
    return true;
  }
  const int error = errno;
  close(fd);
  if (error == EAGAIN) return false;  // another open file description exists
  return !OpenInOtherProcess(st.st_dev, st.st_ino);
}

DeleteLease::~DeleteLease() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace posix
}  // namespace platform
