// Files: CreateFileA and friends over POSIX file descriptors.
//
// Windows refuses an open that conflicts with the access and sharing of a
// handle already open on the same file; the recorder's files are opened with
// deliberate share modes, so this layer keeps the open handles of the
// process per file and applies the same rule (other processes are not
// seen). A file lengthened by SetEndOfFile gets its space allocated, as
// NTFS does, because reserve files exist to hold disk space.
//
// Names are found as paths.cpp finds them (without regard to letter case,
// drive letters through the Wine prefix). A file that nobody may write is
// read-only, as the directory search reports it: it is neither opened for
// writing nor overwritten nor deleted, whoever runs the program (root
// included).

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
  dev_t dev = 0;
  ino_t ino = 0;
  DWORD access = 0;
  DWORD share = 0;
  std::string path;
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

// A file open without FILE_SHARE_DELETE cannot be deleted.
bool DeleteAllowed(dev_t dev, ino_t ino) {
  std::lock_guard<std::mutex> guard(TableLock());
  auto it = OpenFiles().find({dev, ino});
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

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD, HANDLE) {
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
  if (mapped.directory) {
    // A name with a separator after it asks for a directory: an existing
    // directory is no file, a file is not one, and none is made so.
    std::string found = platform::posix::FindPath(mapped);
    while (found.size() > 1 && found.back() == '/') found.pop_back();
    struct stat st;
    if (stat(found.c_str(), &st) == 0) {
      SetLastError(S_ISDIR(st.st_mode) ? ERROR_ACCESS_DENIED : ERROR_INVALID_NAME);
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
  mode |= O_CLOEXEC;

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
  if (fd < 0) {
    SetLastError(platform::posix::MissingError(mapped, path, errno));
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
  bool writes = (access & GENERIC_WRITE) || disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  if (existed && writes && !device && platform::posix::ReadOnly(st)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (!device && !platform::posix::ShareCheck(st.st_dev, st.st_ino, access, share)) {
    close(fd);
    return INVALID_HANDLE_VALUE;
  }
  if (existed && !device && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) && ftruncate(fd, 0) != 0) {
    SetLastError(ErrorFromErrno(errno, path));
    close(fd);
    return INVALID_HANDLE_VALUE;
  }

  File* file = new File;
  file->fd = fd;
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
  if (!(file->access & GENERIC_READ)) {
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
  if (!(file->access & GENERIC_WRITE)) {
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
  bool ok = platform::posix::WriteAll(file->fd, static_cast<const char*>(buffer), toWrite, &done);
  if (written) *written = static_cast<DWORD>(done);
  if (!ok) {
    SetLastError(ErrorFromErrno(errno));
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
  if (!(file->access & GENERIC_WRITE)) {
    SetLastError(ERROR_ACCESS_DENIED);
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
    if (rc == 0) return TRUE;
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
  if (mapped.error || mapped.device) {
    SetLastError(mapped.error ? mapped.error : ERROR_ACCESS_DENIED);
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
  if (!platform::posix::DeleteAllowed(st.st_dev, st.st_ino)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (unlink(path.c_str()) != 0) {
    SetLastError(ErrorFromErrno(errno, path));
    return FALSE;
  }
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
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    SetLastError(platform::posix::MissingError(fromMapped, from, errno));
    return FALSE;
  }
  struct stat st;
  if (fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(in);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  struct stat dst;
  if (stat(to.c_str(), &dst) == 0) {
    if (failIfExists) {
      close(in);
      SetLastError(ERROR_FILE_EXISTS);
      return FALSE;
    }
    if (platform::posix::ReadOnly(dst)) {
      close(in);
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (!platform::posix::ShareCheck(dst.st_dev, dst.st_ino, GENERIC_WRITE, 0)) {
      close(in);
      return FALSE;
    }
  }
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (failIfExists ? O_EXCL : 0), 0666);
  if (out < 0) {
    SetLastError(platform::posix::MissingError(toMapped, to, errno));
    close(in);
    return FALSE;
  }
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
    if (!platform::posix::WriteAll(out, buffer.data(), static_cast<size_t>(n), &done)) {
      ok = false;
      error = errno;
      break;
    }
  }
  // Windows keeps the last-write time of the copied file.
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (ok) futimens(out, times);
  close(in);
  if (close(out) != 0 && ok) ok = false, error = errno;
  if (!ok) {
    unlink(to.c_str());
    SetLastError(ErrorFromErrno(error, to));
    return FALSE;
  }
  return TRUE;
}

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  if (Injected("GetCurrentDirectoryA", std::string(), ERROR_ACCESS_DENIED)) return 0;
  // As Windows names it ("Z:\\home\\rec"), in the code page; a drive's root
  // alone keeps its backslash.
  std::string cwd = platform::posix::CurrentDosDirectory();
  if (cwd.size() > 3 && cwd.back() == '\\') cwd.pop_back();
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
  FILE* raw = std::fopen(platform::posix::FindPath(mapped).c_str(), mode);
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
