// The file-system journal (platform/fs_journal.h): what the layer changed
// on disk, written as it happens.

#include "platform/fs_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "internal.h"

namespace platform {
namespace posix {
namespace journal {

namespace {

std::mutex& Lock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// Opened on first use, from the environment, by whichever program links
// the layer; kept to the end of the process.
int Output() {
  static const int fd = [] {
    const char* path = std::getenv("VELMORA_FS_JOURNAL");
    if (!path || !*path) return -1;
    int out = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) {
      std::fprintf(stderr, "VELMORA_FS_JOURNAL: cannot write %s\n", path);
      std::exit(2);
    }
    return out;
  }();
  return fd;
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '%' || c == '\t' || c == '\r' || c == '\n') {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", c);
      out += code;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// One whole line in one write: a run killed part-way leaves whole lines.
void Line(const std::string& line) {
  std::lock_guard<std::mutex> guard(Lock());
  std::string whole = line + "\n";
  size_t done = 0;
  while (done < whole.size()) {
    ssize_t n = ::write(Output(), whole.data() + done, whole.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// The absolute path of what the descriptor has open, as the disk spells it.
std::string PathOf(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  ssize_t length = readlink(link, target, sizeof target - 1);
  return std::string(target, length > 0 ? static_cast<size_t>(length) : 0);
}

unsigned long long InodeOf(int fd, off_t* size = nullptr) {
  struct stat st;
  if (fstat(fd, &st) != 0) return 0;
  if (size) *size = st.st_size;
  return static_cast<unsigned long long>(st.st_ino);
}

}  // namespace

bool On() { return Output() >= 0; }

std::string Canonical(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  char resolved[PATH_MAX];
  if (!realpath(directory.c_str(), resolved)) return path;
  std::string out = resolved;
  if (out.empty() || out.back() != '/') out += '/';
  return out + name;
}

void Created(int fd) {
  if (!On()) return;
  Line("create\t" + std::to_string(InodeOf(fd)) + "\t" + Escaped(PathOf(fd)));
}

void Wrote(int fd, int64_t offset, const void* data, size_t size, int64_t sizeBefore) {
  if (!On() || size == 0) return;
  static const char kHex[] = "0123456789abcdef";
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  std::string hex;
  hex.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) {
    hex += kHex[bytes[i] >> 4];
    hex += kHex[bytes[i] & 0xF];
  }
  off_t now = 0;
  const std::string ino = std::to_string(InodeOf(fd, &now));
  Line("write\t" + ino + "\t" + std::to_string(offset) + "\t" + hex);
  if (now > sizeBefore) Line("size\t" + ino + "\t" + std::to_string(static_cast<long long>(now)));
}

int64_t SizeNow(int fd) {
  if (!On()) return 0;
  off_t size = 0;
  InodeOf(fd, &size);
  return size;
}

void Sized(int fd) {
  if (!On()) return;
  off_t size = 0;
  const unsigned long long ino = InodeOf(fd, &size);
  Line("size\t" + std::to_string(ino) + "\t" + std::to_string(static_cast<long long>(size)));
}

void Unlinked(const std::string& canonical) {
  if (On()) Line("unlink\t" + Escaped(canonical));
}

void Renamed(const std::string& from, const std::string& to) {
  if (On()) Line("rename\t" + Escaped(from) + "\t" + Escaped(to));
}

void Linked(const std::string& from, const std::string& to) {
  if (On()) Line("link\t" + Escaped(from) + "\t" + Escaped(to));
}

void MadeDirectory(const std::string& canonical) {
  if (On()) Line("mkdir\t" + Escaped(canonical));
}

void Synced(int fd) {
  if (!On()) return;
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    Line("fsyncdir\t" + Escaped(PathOf(fd)));
  } else {
    Line("fsync\t" + std::to_string(static_cast<unsigned long long>(st.st_ino)));
  }
}

}  // namespace journal
}  // namespace posix

namespace fsjournal {

bool Enabled() { return posix::journal::On(); }

void Mark(const char* what, const char* text) {
  if (!posix::journal::On()) return;
  posix::journal::Line(std::string("mark\t") +
                       posix::journal::Escaped(std::string(what ? what : "") + " " + (text ? text : "")));
}

}  // namespace fsjournal
}  // namespace platform
