// Critical sections and named mutexes.
//
// A named mutex is a lock file named after the mutex, held with flock. The
// kernel drops the lock when the holding process ends, however it ends, so
// the name is free again after a crash, as on Windows. The files live in a
// system-wide directory (Windows' "Global\" names are system-wide too);
// VELMORA_MUTEX_DIR moves them, so that tests running side by side do not
// see each other's names.
//
// Windows programs under Wine do not see lock files: a named mutex is also
// made in the Wine servers of the prefixes the recorder may run in, and
// held there as long as here (wine_guard.cpp). The lock file is taken
// first, so that a second program here is refused without asking Wine.
//
// A lock file stays behind when its maker ends, so whoever made it, every
// local user must still be able to use it: it is opened for reading only
// (flock asks no more), made readable by all whatever the umask, and never
// opened with O_CREAT once it exists (in a sticky directory such as
// /dev/shm the kernel may refuse that for another user's file).

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "internal.h"

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  // Recursive, as a Windows critical section may be entered again by the
  // thread that holds it.
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&section->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_destroy(&section->mutex); }

void EnterCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_lock(&section->mutex); }

void LeaveCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_unlock(&section->mutex); }

namespace platform {
namespace posix {

namespace {

struct Mutex : Object {
  Mutex() : Object(Kind::Mutex) {}
  ~Mutex() override {
    ReleaseInWine(wine);
    if (fd >= 0) close(fd);
  }
  int fd = -1;
  std::vector<WineHold> wine;
};

std::string MutexDirectory() {
  if (const char* dir = std::getenv("VELMORA_MUTEX_DIR")) {
    if (*dir) return dir;
  }
  struct stat st;
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) return "/dev/shm";
  return "/tmp";
}

// "Global\Korvo - Guard ..." becomes "w32mutex.Global_Korvo - Guard ...".
std::string LockFileName(const char* name) {
  std::string file = "w32mutex.";
  for (const char* p = name; *p; ++p) file += (*p == '\\' || *p == '/') ? '_' : *p;
  return file;
}

const mode_t kLockFileMode = 0644;

// The lock file of a name, made when it is not there yet; -1 with errno on
// failure.
int OpenLockFile(const std::string& path) {
  for (;;) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      fd = open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, kLockFileMode);
      if (fd < 0 && errno == EEXIST) continue;  // made by another process just now
    }
    if (fd < 0) return -1;
    // Our own file, made now or left by an earlier run with a tighter umask:
    // readable by every user from here on.
    struct stat st;
    // (Should that fail, only the others are refused; this process goes on.)
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 07777) != kLockFileMode) {
      fchmod(fd, kLockFileMode);
    }
    return fd;
  }
}

}  // namespace

}  // namespace posix
}  // namespace platform

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR name) {
  using platform::posix::Mutex;
  std::string lockPath = name ? platform::posix::MutexDirectory() + "/" + platform::posix::LockFileName(name) : "";
  if (platform::posix::Injected("CreateMutexA", lockPath, ERROR_ACCESS_DENIED)) return nullptr;
  Mutex* mutex = new Mutex;
  DWORD result = ERROR_SUCCESS;
  if (name) {
    mutex->fd = platform::posix::OpenLockFile(lockPath);
    if (mutex->fd < 0) {
      SetLastError(platform::posix::ErrorFromErrno(errno, lockPath));
      delete mutex;
      return nullptr;
    }
    // Whoever holds the lock keeps the name; anyone else finds it existing.
    if (flock(mutex->fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) {
        SetLastError(platform::posix::ErrorFromErrno(errno, lockPath));
        delete mutex;
        return nullptr;
      }
      result = ERROR_ALREADY_EXISTS;
    }
    if (result == ERROR_SUCCESS) {
      // Where Wine cannot say whether a Windows program has the name, the
      // call fails: no lock is left taken.
      result = platform::posix::HoldInWine(name, &mutex->wine);
      if (result != ERROR_SUCCESS && result != ERROR_ALREADY_EXISTS) {
        delete mutex;
        SetLastError(result);
        return nullptr;
      }
    }
  }
  HANDLE handle = platform::posix::Register(mutex);
  SetLastError(result);
  return handle;
}
