// Files: CreateFileA and friends over POSIX file descriptors.
//
// Windows refuses an open that conflicts with the access and sharing of a
// handle already open on the same file; the recorder's files are opened with
// deliberate share modes, so this layer keeps the open handles of the
// process per file and applies the same rule. Of other processes it sees
// only whether they hold a file open that is to be deleted
// (open_elsewhere.cpp). A file lengthened by SetEndOfFile gets its space
// allocated, as NTFS does, because reserve files exist to hold disk space.
//
// Names are found as paths.cpp finds them (without regard to letter case,
// drive letters through the Wine prefix). A file that nobody may write is
// read-only, as the directory search reports it: it is neither opened for
// writing nor overwritten nor deleted, whoever runs the program (root
// included).
//
// A recorder's tree is another's to shape, and the program often runs as
// root, so what is not a plain file is met as Wine meets it, never more
// harmfully:
//   - nothing is opened blocking: a FIFO opens and reads as empty (Wine
//     reads one opened for reading and writing forever), a write to it
//     that would wait fails, and it cannot be positioned (1), cut or
//     grown; a socket cannot be opened (433);
//   - a device node is read as Wine reads it, but never written, cut or
//     grown: that would write into the device;
//   - FIFOs, sockets and device nodes are never deleted (87, 433);
//   - a symbolic link is followed for reading, as Wine follows it, but a
//     file is never written, cut or grown through one: a link planted in a
//     channel would otherwise have root overwrite or grow any file on the
//     machine. Such an open fails as for a read-only file (5). Wine writes
//     through it; this is a deliberate departure.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "internal.h"
#include "platform/streams.h"

namespace platform {
namespace posix {

namespace {

struct File : Object {
  File() : Object(Kind::File) {}
  // CloseHandle deletes the object: the descriptor goes with it.
  ~File() override {
    if (fd >= 0) close(fd);
  }
  int fd = -1;
  bool regular = true;  // a plain file: it can be cut and grown
  bool device = false;  // a DOS device of the prefix (NUL, COM1)
  dev_t dev = 0;
  ino_t ino = 0;
  DWORD access = 0;
  DWORD share = 0;
  std::string path;
  // A directory opened with FILE_FLAG_BACKUP_SEMANTICS: it can only be
  // flushed and closed.
  bool directory = false;
};

// The tables are never destroyed: handles may stay open to the end of the
// process (the guard mutex does), and are then still looked up and found.
std::mutex& TableLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::unordered_set<Object*>& Live() {
  static auto* live = new std::unordered_set<Object*>;
  return *live;
}

// Open files of this process by (device, inode).
std::map<std::pair<dev_t, ino_t>, std::set<File*>>& OpenFiles() {
  static auto* files = new std::map<std::pair<dev_t, ino_t>, std::set<File*>>;
  return *files;
}

bool Conflicts(const File& open, DWORD access, DWORD share) {
  if ((access & GENERIC_READ) && !(open.share & FILE_SHARE_READ)) return true;
  if ((access & GENERIC_WRITE) && !(open.share & FILE_SHARE_WRITE)) return true;
  if ((open.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) return true;
  if ((open.access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return true;
  return false;
}

// Fails with ERROR_SHARING_VIOLATION when a handle of this process holds the
// file in a way the new open's access or sharing does not allow.
bool ShareCheck(dev_t dev, ino_t ino, DWORD access, DWORD share) {
  std::lock_guard<std::mutex> guard(TableLock());
  auto it = OpenFiles().find({dev, ino});
  if (it == OpenFiles().end()) return true;
  for (const File* open : it->second) {
    if (Conflicts(*open, access, share)) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return false;
    }
  }
  return true;
}

// A file open without FILE_SHARE_DELETE cannot be deleted. `openHere`
// (where given) tells whether a handle of this process has it open at all.
bool DeleteAllowed(dev_t dev, ino_t ino, bool* openHere = nullptr) {
  std::lock_guard<std::mutex> guard(TableLock());
  auto it = OpenFiles().find({dev, ino});
  if (openHere) *openHere = it != OpenFiles().end();
  if (it == OpenFiles().end()) return true;
  for (const File* open : it->second) {
    if (!(open->share & FILE_SHARE_DELETE)) return false;
  }
  return true;
}

File* FileOf(HANDLE handle) { return static_cast<File*>(Lookup(handle, Object::Kind::File)); }

bool ParentExists(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return true;
  std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
  struct stat st;
  return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteAll(int fd, const char* data, size_t size, size_t* done) {
  *done = 0;
  while (*done < size) {
    ssize_t n = write(fd, data + *done, size - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    *done += static_cast<size_t>(n);
  }
  return true;
}

// A directory named with FILE_FLAG_BACKUP_SEMANTICS is opened as a handle
// (that FlushFileBuffers writes out), as Windows opens it; null where the
// path names no directory, so that the call goes on as for a file.
HANDLE OpenDirectoryHandle(const DiskPath& mapped, DWORD access, DWORD share) {
  std::string found = FindPath(mapped);
  while (found.size() > 1 && found.back() == '/') found.pop_back();
  struct stat st;
  if (stat(found.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  int fd = open(found.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno, found));
    return INVALID_HANDLE_VALUE;
  }
  File* file = new File;
  file->fd = fd;
  file->dev = st.st_dev;
  file->ino = st.st_ino;
  file->access = access;
  file->share = share;
  // Faults are matched on the directory's own name, without a separator
  // after it.
  file->path = mapped.path;
  while (file->path.size() > 1 && file->path.back() == '/') file->path.pop_back();
  file->directory = true;
  SetLastError(ERROR_SUCCESS);
  return Register(file);
}

}  // namespace

int LiveObjects(Object::Kind kind) {
  std::lock_guard<std::mutex> guard(TableLock());
  int count = 0;
  for (const Object* object : Live()) count += object->kind == kind;
  return count;
}

HANDLE Register(Object* object) {
  std::lock_guard<std::mutex> guard(TableLock());
  Live().insert(object);
  return static_cast<HANDLE>(object);
}

Object* Lookup(HANDLE handle, Object::Kind kind) {
  std::lock_guard<std::mutex> guard(TableLock());
  Object* object = static_cast<Object*>(handle);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !Live().count(object) || object->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

bool Unregister(HANDLE handle, Object::Kind kind) {
  Object* object = static_cast<Object*>(handle);
  {
    std::lock_guard<std::mutex> guard(TableLock());
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !Live().count(object) || object->kind != kind) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    Live().erase(object);
    if (kind == Object::Kind::File) {
      File* file = static_cast<File*>(object);
      auto it = OpenFiles().find({file->dev, file->ino});
      if (it != OpenFiles().end()) {
        it->second.erase(file);
        if (it->second.empty()) OpenFiles().erase(it);
      }
    }
  }
  delete object;
  return true;
}

DWORD ErrorFromErrno(int error, const std::string& path) {
  switch (error) {
    case ENOENT: return (path.empty() || ParentExists(path)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ESPIPE: return ERROR_INVALID_FUNCTION;  // a FIFO has no position
    case ELOOP: return ERROR_ACCESS_DENIED;      // a link is not written through
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_ACCESS_DENIED;
  }
}

}  // namespace posix
}  // namespace platform

using platform::posix::ErrorFromErrno;
using platform::posix::File;
using platform::posix::FileOf;
using platform::posix::Injected;

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD flags,
                   HANDLE) {
  const platform::posix::DiskPath mapped = platform::posix::ToDisk(name);
  // Faults are matched against the name as the logic spells it.
  const std::string& named = mapped.path;
  if (Injected("CreateFileA", named, ERROR_ACCESS_DENIED)) return INVALID_HANDLE_VALUE;
  if (!platform::posix::PathFits(name)) return INVALID_HANDLE_VALUE;
  if (mapped.error) {
    SetLastError(mapped.error);
    return INVALID_HANDLE_VALUE;
  }
  const bool makes = disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  if ((flags & FILE_FLAG_BACKUP_SEMANTICS) && disposition == OPEN_EXISTING) {
    if (HANDLE directory = platform::posix::OpenDirectoryHandle(mapped, access, share)) return directory;
  }
  if (mapped.directory) {
    // A name with a separator after it asks for a directory: an existing
    // directory is no file, a file is not one, and none is made so.
    std::string found = platform::posix::FindPath(mapped);
    while (found.size() > 1 && found.back() == '/') found.pop_back();
    struct stat st;
    if (stat(found.c_str(), &st) == 0) {
      // (A Unix path with a separator after a file's name names nothing.)
      SetLastError(S_ISDIR(st.st_mode)                   ? ERROR_ACCESS_DENIED
                   : platform::posix::UnixLookup(mapped) ? ERROR_FILE_NOT_FOUND
                                                         : ERROR_INVALID_NAME);
    } else {
      const int error = errno;
      SetLastError(makes && platform::posix::ParentExists(found) ? ERROR_INVALID_NAME
                                                                 : platform::posix::MissingError(mapped, found, error));
    }
    return INVALID_HANDLE_VALUE;
  }
  // The name as spelled first; it is looked for in other letter case only
  // when it is not there, so the open of a file that is costs one call.
  std::string path = named;
  int mode = (access & GENERIC_WRITE) ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
  // Never blocking (a FIFO, a terminal), never taking a terminal as the
  // process's own; and a file written, cut or grown is never reached
  // through a link (a device of the prefix, NUL or COM1, is one of its
  // links, and is what its name means).
  mode |= O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  const bool writes = (access & GENERIC_WRITE) || disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  if (writes && !mapped.device) mode |= O_NOFOLLOW;

  // Opening without O_TRUNC first: the sharing check must come before a
  // truncation destroys the content of a file another handle holds.
  int fd = -1;
  bool existed = true;
  // A file to be made needs room on the disk; one that exists does not.
  const bool diskFull = platform::fault::CurrentAnomaly() == platform::fault::Anomaly::DiskFull;
  auto resolved = [&]() {
    const int error = errno;
    if (error != ENOENT && error != ENOTDIR) return false;
    std::string found = platform::posix::FindMissing(mapped);
    errno = error;
    if (found == path) return false;
    path = found;
    return true;
  };
  auto create = [&]() {
    existed = false;
    if (diskFull) {
      errno = ENOSPC;
      return -1;
    }
    return open(path.c_str(), mode | O_CREAT | O_EXCL, 0666);
  };
  switch (disposition) {
    case CREATE_NEW:
      path = platform::posix::FindPath(mapped);
      fd = create();
      break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
      fd = open(path.c_str(), mode);
      if (fd < 0 && resolved()) fd = open(path.c_str(), mode);
      if (fd < 0 && errno == ENOENT) fd = create();
      break;
    case OPEN_EXISTING:
    case TRUNCATE_EXISTING:
      fd = open(path.c_str(), mode);
      if (fd < 0 && resolved()) fd = open(path.c_str(), mode);
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  if (fd < 0 && errno == ENXIO) {
    // A socket, or a FIFO opened for writing alone that nobody reads: Wine
    // opens the FIFO all the same (what is written there waits in it).
    const int error = errno;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
      fd = open(path.c_str(), (mode & ~O_ACCMODE) | O_RDWR);
    } else {
      SetLastError(stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) ? ERROR_NO_SUCH_DEVICE
                                                                        : ErrorFromErrno(error, path));
      return INVALID_HANDLE_VALUE;
    }
  }
  if (fd < 0) {
    const int error = errno;
    // A Unix path: a name missing anywhere is not found, but a file made in
    // a directory that is not there, or under a file, names its directory.
    if (makes && (error == ENOENT || error == ENOTDIR) && platform::posix::UnixLookup(mapped)) {
      SetLastError(error == ENOTDIR                      ? ERROR_DIRECTORY
                   : platform::posix::ParentExists(path) ? ERROR_FILE_NOT_FOUND
                                                         : ERROR_PATH_NOT_FOUND);
    } else {
      SetLastError(platform::posix::MissingError(mapped, path, error));
    }
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // A device (NUL) keeps nothing: it is neither shared out nor cut.
  const bool device = mapped.device;
  const bool regular = S_ISREG(st.st_mode);
  const bool node = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
  if (existed && writes && !device && (platform::posix::ReadOnly(st) || node)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (!device && !platform::posix::ShareCheck(st.st_dev, st.st_ino, access, share)) {
    close(fd);
    return INVALID_HANDLE_VALUE;
  }
  const bool cuts =
      existed && regular && !device && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
  if (cuts && ftruncate(fd, 0) != 0) {
    SetLastError(ErrorFromErrno(errno, path));
    close(fd);
    return INVALID_HANDLE_VALUE;
  }
  if (!existed && !device) platform::posix::journal::Created(fd);
  if (cuts) platform::posix::journal::Sized(fd);

  File* file = new File;
  file->fd = fd;
  file->regular = regular;
  file->device = device;
  file->dev = st.st_dev;
  file->ino = st.st_ino;
  file->access = access;
  file->share = device ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : share;
  file->path = named;
  HANDLE handle = platform::posix::Register(file);
  if (!device) {
    std::lock_guard<std::mutex> guard(platform::posix::TableLock());
    platform::posix::OpenFiles()[{st.st_dev, st.st_ino}].insert(file);
  }
  bool reportsExisting = existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
  SetLastError(reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED) {
  if (read) *read = 0;
  File* file = FileOf(handle);
  if (!file) return FALSE;
  if (Injected("ReadFile", file->path, ERROR_READ_FAULT)) return FALSE;
  if (!(file->access & GENERIC_READ) || file->directory) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // A short transfer: half of what was asked, reported as a success.
  if (platform::fault::CurrentAnomaly() == platform::fault::Anomaly::Short && toRead > 1) toRead /= 2;
  DWORD done = 0;
  char* out = static_cast<char*>(buffer);
  while (done < toRead) {
    ssize_t n = ::read(file->fd, out + done, toRead - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A FIFO with nothing in it reads as empty: nothing waits for a writer.
      if (errno == EAGAIN) break;
      SetLastError(ErrorFromErrno(errno));
      if (read) *read = done;
      return FALSE;
    }
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (read) *read = done;
  return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED) {
  if (written) *written = 0;
  File* file = FileOf(handle);
  if (!file) return FALSE;
  if (Injected("WriteFile", file->path, ERROR_WRITE_FAULT)) return FALSE;
  if (!(file->access & GENERIC_WRITE) || file->directory) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // A short transfer moves half (at least a byte) and reports success; a
  // full disk stops the write half way.
  const platform::fault::Anomaly anomaly = platform::fault::CurrentAnomaly();
  if (anomaly == platform::fault::Anomaly::DiskFull || (anomaly == platform::fault::Anomaly::Short && toWrite > 1)) {
    toWrite /= 2;
  }
  size_t done = 0;
  const bool journal = platform::posix::journal::On();
  const int64_t at = journal ? lseek(file->fd, 0, SEEK_CUR) : 0;
  const int64_t sizeBefore = platform::posix::journal::SizeNow(file->fd);
  bool ok = platform::posix::WriteAll(file->fd, static_cast<const char*>(buffer), toWrite, &done);
  const int writeError = errno;
  if (journal) platform::posix::journal::Wrote(file->fd, at, buffer, done, sizeBefore);
  if (written) *written = static_cast<DWORD>(done);
  if (!ok) {
    // A full FIFO is not waited for: the write stops where it is.
    SetLastError(writeError == EAGAIN ? ERROR_WRITE_FAULT : ErrorFromErrno(writeError));
    return FALSE;
  }
  if (anomaly == platform::fault::Anomaly::DiskFull) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG distanceHigh, DWORD method) {
  File* file = FileOf(handle);
  if (!file) return INVALID_SET_FILE_POINTER;
  if (Injected("SetFilePointer", file->path, ERROR_INVALID_PARAMETER)) return INVALID_SET_FILE_POINTER;
  // Without a high part the distance is a signed 32-bit value; with one, the
  // two form a signed 64-bit distance.
  int64_t move = distanceHigh
                     ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                            static_cast<uint32_t>(distance))
                     : static_cast<int64_t>(distance);
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  off_t base = 0;
  if (whence == SEEK_CUR) base = lseek(file->fd, 0, SEEK_CUR);
  if (whence == SEEK_END) {
    struct stat st;
    base = fstat(file->fd, &st) == 0 ? st.st_size : -1;
  }
  if (base < 0 || base + move < 0) {
    SetLastError(base < 0 ? ErrorFromErrno(errno) : ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  // A caller that asked for no high part could not tell a position of 4 GiB
  // or more from its low part: the move is refused, and the file pointer
  // stays where it was.
  if (!distanceHigh && base + move > static_cast<off_t>(UINT32_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  off_t position = lseek(file->fd, base + move, SEEK_SET);
  if (position < 0) {
    SetLastError(ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  uint64_t at = static_cast<uint64_t>(position);
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint32_t>(at >> 32));
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(at & 0xFFFFFFFFu);
}

BOOL SetEndOfFile(HANDLE handle) {
  File* file = FileOf(handle);
  if (!file) return FALSE;
  if (Injected("SetEndOfFile", file->path, ERROR_DISK_FULL)) return FALSE;
  if (!(file->access & GENERIC_WRITE) || file->directory) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Only a plain file has a length to set (Wine: 6 for a device).
  if (!file->regular) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  off_t position = lseek(file->fd, 0, SEEK_CUR);
  struct stat st;
  if (position < 0 || fstat(file->fd, &st) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  if (position > st.st_size) {
    if (platform::fault::CurrentAnomaly() == platform::fault::Anomaly::DiskFull) {
      SetLastError(ERROR_DISK_FULL);
      return FALSE;
    }
    // Allocate for real; where the file system cannot, a plain length change
    // still gives the file its length.
    // (fallocate, not posix_fallocate: the latter falls back to writing
    // zeros, which for a reserve of many gigabytes takes minutes.)
    int rc = fallocate(file->fd, 0, st.st_size, position - st.st_size) == 0 ? 0 : errno;
    if (rc == 0) {
      platform::posix::journal::Sized(file->fd);
      return TRUE;
    }
    if (rc != EOPNOTSUPP && rc != ENOSYS) {
      // Do not leave a half-allocated tail behind a failed growth.
      if (ftruncate(file->fd, st.st_size) != 0) { /* the error below is what counts */
      }
      SetLastError(ErrorFromErrno(rc));
      return FALSE;
    }
  }
  if (ftruncate(file->fd, position) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  platform::posix::journal::Sized(file->fd);
  return TRUE;
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
  File* file = FileOf(handle);
  if (!file) return INVALID_FILE_SIZE;
  if (Injected("GetFileSize", file->path, ERROR_ACCESS_DENIED)) return INVALID_FILE_SIZE;
  struct stat st;
  if (fstat(file->fd, &st) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return INVALID_FILE_SIZE;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

BOOL CloseHandle(HANDLE handle) {
  using platform::posix::Object;
  Object* object = nullptr;
  for (Object::Kind kind : {Object::Kind::File, Object::Kind::Mutex}) {
    object = platform::posix::Lookup(handle, kind);
    if (object) break;
  }
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Windows fails a close only for a handle that is not open: a failure
  // leaves nothing open either.
  bool failed =
      Injected("CloseHandle", object->kind == Object::Kind::File ? static_cast<File*>(object)->path : std::string(),
               ERROR_INVALID_HANDLE);
  bool closed = platform::posix::Unregister(handle, object->kind);
  if (failed) SetLastError(ERROR_INVALID_HANDLE);
  return closed && !failed ? TRUE : FALSE;
}

BOOL DeleteFileA(LPCSTR name) {
  const platform::posix::DiskPath mapped = platform::posix::ToDisk(name);
  const std::string& named = mapped.path;
  if (Injected("DeleteFileA", named, ERROR_ACCESS_DENIED)) return FALSE;
  if (!platform::posix::PathFits(name)) return FALSE;
  if (mapped.error) {
    SetLastError(mapped.error);
    return FALSE;
  }
  if (mapped.device) {
    // A device is no file to delete; one the prefix does not link is none.
    struct stat st;
    SetLastError(stat(mapped.path.c_str(), &st) == 0 ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  // The spelling given first: a purge deletes tens of thousands of files,
  // each costing a look at its mode and the unlink.
  std::string path = named;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    int error = errno;
    if (error == ENOENT || error == ENOTDIR) path = platform::posix::FindMissing(mapped);
    if (path == named || lstat(path.c_str(), &st) != 0) {
      SetLastError(platform::posix::MissingError(mapped, path, error));
      return FALSE;
    }
  }
  if (mapped.directory) {
    SetLastError(S_ISDIR(st.st_mode) ? ERROR_ACCESS_DENIED : ERROR_INVALID_NAME);
    return FALSE;
  }
  // FIFOs, device nodes and sockets are no files to Windows: they stay.
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode)) {
    SetLastError(S_ISSOCK(st.st_mode) ? ERROR_NO_SUCH_DEVICE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A link is taken away as a link, never what it names (Wine would delete
  // the file it names: a volume file that links elsewhere must not take the
  // file elsewhere with it); but a link to a directory is a directory to
  // Windows, and stays, and a link to nothing is no file.
  struct stat target;
  if (S_ISLNK(st.st_mode) && stat(path.c_str(), &target) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  const bool directory = S_ISDIR(st.st_mode) || (S_ISLNK(st.st_mode) && S_ISDIR(target.st_mode));
  if (directory || (!S_ISLNK(st.st_mode) && platform::posix::ReadOnly(st))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  bool openHere = false;
  if (!platform::posix::DeleteAllowed(st.st_dev, st.st_ino, &openHere)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  // Nor a file another process holds open (a recorder under Wine, any
  // program): the lease keeps it so until the unlink (open_elsewhere.cpp).
  platform::posix::DeleteLease lease;
  if (S_ISREG(st.st_mode) && !lease.Take(path, st, openHere)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  const std::string canonical = platform::posix::journal::On() ? platform::posix::journal::Canonical(path) : "";
  if (unlink(path.c_str()) != 0) {
    SetLastError(ErrorFromErrno(errno, path));
    return FALSE;
  }
  platform::posix::journal::Unlinked(canonical);
  // A link took nothing of what it names with it.
  platform::purge_report::FileDeleted(S_ISLNK(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size));
  return TRUE;
}

BOOL CopyFileA(LPCSTR existing, LPCSTR target, BOOL failIfExists) {
  const platform::posix::DiskPath fromMapped = platform::posix::ToDisk(existing);
  const platform::posix::DiskPath toMapped = platform::posix::ToDisk(target);
  if (Injected("CopyFileA", fromMapped.path, ERROR_ACCESS_DENIED, &toMapped.path)) return FALSE;
  // (Wine limits the name of the file copied, not that of the copy.)
  if (!platform::posix::PathFits(existing)) return FALSE;
  if (fromMapped.error || toMapped.error || fromMapped.directory || toMapped.directory) {
    SetLastError(fromMapped.error ? fromMapped.error : toMapped.error ? toMapped.error : ERROR_INVALID_NAME);
    return FALSE;
  }
  if (platform::fault::CurrentAnomaly() == platform::fault::Anomaly::DiskFull) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  std::string from = platform::posix::FindPath(fromMapped);
  std::string to = platform::posix::FindPath(toMapped);
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (in < 0) {
    SetLastError(platform::posix::MissingError(fromMapped, from, errno));
    return FALSE;
  }
  // Only a plain file is copied: a FIFO or a device has no content to keep.
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  struct stat dst;
  const bool targetExisted = lstat(to.c_str(), &dst) == 0;
  if (targetExisted) {
    if (failIfExists) {
      close(in);
      SetLastError(ERROR_FILE_EXISTS);
      return FALSE;
    }
    // Nothing is written through a link, nor into what is not a plain file.
    if (platform::posix::ReadOnly(dst) || !S_ISREG(dst.st_mode)) {
      close(in);
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (!platform::posix::ShareCheck(dst.st_dev, dst.st_ino, GENERIC_WRITE, 0)) {
      close(in);
      return FALSE;
    }
  }
  int out =
      open(to.c_str(),
           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | (failIfExists ? O_EXCL : 0),
           0666);
  if (out < 0) {
    SetLastError(platform::posix::MissingError(toMapped, to, errno));
    close(in);
    return FALSE;
  }
  if (targetExisted) {
    platform::posix::journal::Sized(out);
  } else {
    platform::posix::journal::Created(out);
  }
  int64_t copied = 0;
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  int error = 0;
  for (;;) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) ok = false, error = errno;
      break;
    }
    size_t done = 0;
    const bool whole = platform::posix::WriteAll(out, buffer.data(), static_cast<size_t>(n), &done);
    const int writeError = errno;
    platform::posix::journal::Wrote(out, copied, buffer.data(), done, copied);
    copied += static_cast<int64_t>(done);
    if (!whole) {
      ok = false;
      error = writeError;
      break;
    }
  }
  // Windows keeps the last-write time of the copied file.
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (ok) futimens(out, times);
  close(in);
  if (close(out) != 0 && ok) ok = false, error = errno;
  if (!ok) {
    const std::string canonical = platform::posix::journal::On() ? platform::posix::journal::Canonical(to) : "";
    if (unlink(to.c_str()) == 0) platform::posix::journal::Unlinked(canonical);
    SetLastError(ErrorFromErrno(error, to));
    return FALSE;
  }
  return TRUE;
}

namespace {

// A file system that keeps no separate state for a directory's entries
// (some network and FUSE ones) refuses to sync one: nothing is left to
// write out there.
bool NothingToSync(int error) { return error == EINVAL || error == ENOTSUP; }

// The directory holding the path written out (MOVEFILE_WRITE_THROUGH).
bool SyncParent(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = fsync(fd) == 0 || NothingToSync(errno);
  if (synced) platform::posix::journal::Synced(fd);
  close(fd);
  return synced;
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

BOOL FlushFileBuffers(HANDLE handle) {
  File* file = FileOf(handle);
  if (!file) return FALSE;
  if (Injected("FlushFileBuffers", file->path, ERROR_WRITE_FAULT)) return FALSE;
  // Only a handle that may write flushes (measured under Wine: 5), a
  // directory's too.
  if (!(file->access & GENERIC_WRITE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // A DOS device has nothing to flush: Wine refuses NUL with 5 (a FIFO
  // or a device node of the disk, through fsync, with 87).
  if (file->device) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (fsync(file->fd) != 0 && !(file->directory && NothingToSync(errno))) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  platform::posix::journal::Synced(file->fd);
  return TRUE;
}

// As measured under Wine 8: a target that exists is replaced only with
// MOVEFILE_REPLACE_EXISTING (else 183); a directory is not replaced (5),
// nor a file some handle holds open (5, whatever its sharing); a source
// held open without FILE_SHARE_DELETE does not move (32); a missing source
// gives 2. Wine replaces a read-only target; here it stays (5), as the
// layer neither writes nor deletes a read-only file. Wine ignores
// MOVEFILE_WRITE_THROUGH; here it writes the directories out, as Windows
// promises.
BOOL MoveFileExA(LPCSTR existing, LPCSTR target, DWORD flags) {
  const platform::posix::DiskPath fromMapped = platform::posix::ToDisk(existing);
  const platform::posix::DiskPath toMapped = platform::posix::ToDisk(target);
  if (Injected("MoveFileExA", fromMapped.path, ERROR_ACCESS_DENIED, &toMapped.path)) return FALSE;
  if (!platform::posix::PathFits(existing) || !platform::posix::PathFits(target)) return FALSE;
  if (fromMapped.error || toMapped.error || fromMapped.directory || toMapped.directory) {
    SetLastError(fromMapped.error ? fromMapped.error : toMapped.error ? toMapped.error : ERROR_INVALID_NAME);
    return FALSE;
  }
  if (fromMapped.device || toMapped.device) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const std::string from = platform::posix::FindPath(fromMapped);
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) {
    SetLastError(platform::posix::MissingError(fromMapped, from, errno));
    return FALSE;
  }
  if (S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);  // files only
    return FALSE;
  }
  if (!platform::posix::DeleteAllowed(st.st_dev, st.st_ino)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  const std::string to = platform::posix::FindPath(toMapped);
  struct stat dst;
  if (lstat(to.c_str(), &dst) == 0) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    struct stat named;
    const bool directory =
        S_ISDIR(dst.st_mode) || (S_ISLNK(dst.st_mode) && stat(to.c_str(), &named) == 0 && S_ISDIR(named.st_mode));
    bool held = false;
    {
      std::lock_guard<std::mutex> guard(platform::posix::TableLock());
      held = platform::posix::OpenFiles().count({dst.st_dev, dst.st_ino}) > 0;
    }
    if (directory || held || (!S_ISLNK(dst.st_mode) && platform::posix::ReadOnly(dst))) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
  } else if (errno != ENOENT) {
    SetLastError(platform::posix::MissingError(toMapped, to, errno));
    return FALSE;
  }
  const bool journal = platform::posix::journal::On();
  const std::string fromCanonical = journal ? platform::posix::journal::Canonical(from) : "";
  if (rename(from.c_str(), to.c_str()) != 0) {
    SetLastError(platform::posix::MissingError(toMapped, to, errno));
    return FALSE;
  }
  if (journal) platform::posix::journal::Renamed(fromCanonical, platform::posix::journal::Canonical(to));
  if (flags & MOVEFILE_WRITE_THROUGH) {
    bool synced = SyncParent(to);
    if (ParentOf(from) != ParentOf(to)) synced = SyncParent(from) && synced;
    if (!synced) {
      SetLastError(ERROR_WRITE_FAULT);
      return FALSE;
    }
  }
  return TRUE;
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  if (Injected("GetCurrentDirectoryA", std::string(), ERROR_ACCESS_DENIED)) return 0;
  // As Windows names it ("Z:\\home\\rec"), in the code page; a drive's root
  // alone keeps its backslash.
  std::string cwd = platform::posix::CurrentDosDirectory();
  if (cwd.size() > 3 && cwd.back() == '\\' && cwd != "\\\\?\\unix\\") cwd.pop_back();
  // As on Windows: with too small a buffer, the size needed including the
  // terminating zero; otherwise the length copied.
  if (!buffer || size <= cwd.size()) return static_cast<DWORD>(cwd.size() + 1);
  std::memcpy(buffer, cwd.c_str(), cwd.size() + 1);
  return static_cast<DWORD>(cwd.size());
}

namespace {

// A stream read in text mode as the Windows run-time library reads one: a
// carriage return right before a line feed is dropped, and the text ends at
// the first Ctrl+Z (0x1A), whatever follows it.
struct TextReader {
  FILE* raw;
  bool ended = false;
};

ssize_t ReadText(void* cookie, char* buffer, size_t size) {
  TextReader* text = static_cast<TextReader*>(cookie);
  size_t done = 0;
  while (done < size && !text->ended) {
    int c = std::getc(text->raw);
    if (c == EOF) {
      if (std::ferror(text->raw) && done == 0) return -1;
      text->ended = true;
    } else if (c == 0x1A) {
      text->ended = true;
    } else if (c == '\r') {
      int next = std::getc(text->raw);
      if (next != '\n' && next != EOF) std::ungetc(next, text->raw);
      buffer[done++] = next == '\n' ? '\n' : '\r';
    } else {
      buffer[done++] = static_cast<char>(c);
    }
  }
  return static_cast<ssize_t>(done);
}

// fopen, but never blocking (a FIFO), never writing through a link, and
// never writing into a device: what is not a plain file reads as empty.
FILE* OpenPlain(const std::string& path, const char* mode) {
  if (!mode || !*mode) {
    errno = EINVAL;
    return nullptr;
  }
  const bool update = std::strchr(mode, '+') != nullptr;
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  switch (mode[0]) {
    case 'r': flags |= update ? O_RDWR : O_RDONLY; break;
    case 'w': flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | O_NOFOLLOW; break;
    case 'a': flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND | O_NOFOLLOW; break;
    default: errno = EINVAL; return nullptr;
  }
  if (update) flags |= O_NOFOLLOW;
  const int fd = open(path.c_str(), flags, 0666);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
      ((flags & O_ACCMODE) != O_RDONLY && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)))) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
    close(fd);
    errno = error;
    return nullptr;
  }
  FILE* stream = fdopen(fd, mode);
  if (!stream) close(fd);
  return stream;
}

int CloseText(void* cookie) {
  TextReader* text = static_cast<TextReader*>(cookie);
  int rc = std::fclose(text->raw);
  delete text;
  return rc;
}

}  // namespace

FILE* platform::OpenStream(const char* name, const char* mode) {
  const platform::posix::DiskPath mapped = platform::posix::ToDisk(name);
  uint32_t error = 0;
  if (platform::fault::ShouldFail("fopen", mapped.path.c_str(), &error)) {
    errno = EIO;
    return nullptr;
  }
  // The library opens by the ANSI name, and a name longer than MAX_PATH
  // characters is not found.
  if (name && std::strlen(name) > MAX_PATH) {
    errno = ENOENT;
    return nullptr;
  }
  if (mapped.error || mapped.directory) {
    errno = mapped.error == ERROR_INVALID_NAME ? EINVAL : ENOENT;
    return nullptr;
  }
  FILE* raw = OpenPlain(platform::posix::FindPath(mapped), mode);
  // Text mode is the default; "b" asks for the bytes as they are.
  const bool textRead = raw && mode && mode[0] == 'r' && !std::strchr(mode, 'b') && !std::strchr(mode, '+');
  if (!textRead) return raw;
  TextReader* text = new TextReader{raw};
  cookie_io_functions_t functions = {ReadText, nullptr, nullptr, CloseText};
  FILE* stream = fopencookie(text, "r", functions);
  if (!stream) {
    std::fclose(raw);
    delete text;
  }
  return stream;
}
