#include "config/file_io.h"

#include <cstring>
#include <vector>

namespace vastel_io {

bool ReadWhole(HANDLE file, void* buffer, DWORD size, DWORD* got) {
  DWORD done = 0;
  bool ok = true;
  while (done < size) {
    DWORD read = 0;
    if (!ReadFile(file, static_cast<char*>(buffer) + done, size - done, &read, nullptr)) {
      ok = false;
      break;
    }
    if (read == 0) break;  // the end of the file
    done += read;
  }
  if (got) *got = done;
  return ok;
}

bool WriteWhole(HANDLE file, const void* buffer, DWORD size, DWORD* written) {
  DWORD done = 0;
  bool ok = true;
  while (done < size) {
    DWORD wrote = 0;
    if (!WriteFile(file, static_cast<const char*>(buffer) + done, size - done, &wrote, nullptr) || wrote == 0) {
      done += wrote;
      ok = false;
      break;
    }
    done += wrote;
  }
  if (written) *written = done;
  return ok;
}

namespace {

// SetFilePointer with the high part; -1 when the move failed (all bits set
// in the low part is a position like any other, only the error tells).
int64_t Move(HANDLE file, int64_t distance, DWORD method) {
  LONG high = static_cast<LONG>(static_cast<uint64_t>(distance) >> 32);
  SetLastError(ERROR_SUCCESS);
  DWORD low = SetFilePointer(file, static_cast<LONG>(static_cast<uint32_t>(distance)), &high, method);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return -1;
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
}

}  // namespace

int64_t Length(HANDLE file) {
  // With the high part asked for, all bits set in the low part is a length
  // like any other; only the error code tells a failure.
  DWORD high = 0;
  SetLastError(ERROR_SUCCESS);
  DWORD low = GetFileSize(file, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return -1;
  return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

bool SeekTo(HANDLE file, int64_t offset) { return offset >= 0 && Move(file, offset, FILE_BEGIN) == offset; }

bool SeekToEnd(HANDLE file, int64_t* end) {
  int64_t at = Move(file, 0, FILE_END);
  if (at < 0) return false;
  if (end) *end = at;
  return true;
}

bool AppendWhole(HANDLE file, const void* record, DWORD size) {
  int64_t end = 0;
  if (!SeekToEnd(file, &end)) return false;
  DWORD written = 0;
  if (WriteWhole(file, record, size, &written)) return true;
  if (written > 0 && Length(file) == end + written && SeekTo(file, end)) SetEndOfFile(file);
  return false;
}

// ---- Files replaced whole ---------------------------------------------------

namespace {

// Where the name begins: after the last separator, or after a drive's
// colon ("C:name").
size_t NameAt(const std::string& path) {
  size_t at = path.find_last_of("\\/:");
  return at == std::string::npos ? 0 : at + 1;
}

const DWORD kAnyShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

std::string BesidePath(const char* path) {
  std::string whole = path ? path : "";
  size_t at = NameAt(whole);
  return whole.substr(0, at) + "~" + whole.substr(at) + ".tmp";
}

std::string DirectoryOf(const char* path) {
  std::string whole = path ? path : "";
  size_t at = NameAt(whole);
  return at == 0 ? std::string(".") : whole.substr(0, at);
}

bool FlushDirectory(const char* directory) {
  HANDLE handle =
      CreateFileA(directory, GENERIC_WRITE, kAnyShare, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool flushed = FlushFileBuffers(handle) != FALSE;
  CloseHandle(handle);
  return flushed;
}

Replacement::Replacement(const char* path) : path_(path ? path : ""), beside_(BesidePath(path)) {
  // Readers (a scanner) may look at it; no other writer may share it.
  file_ = CreateFileA(beside_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
}

Replacement::~Replacement() {
  if (Opened()) Abandon();
}

bool Replacement::Write(const void* bytes, DWORD size) {
  if (!Opened() || !WriteWhole(file_, bytes, size)) failed_ = true;
  return !failed_;
}

bool Replacement::Commit() {
  if (!Opened()) return false;
  // The content reaches the disk before the name does: a move that went
  // out first could leave the name on a file of zeros.
  bool ready = !failed_ && FlushFileBuffers(file_);
  HANDLE file = file_;
  file_ = INVALID_HANDLE_VALUE;
  ready = CloseHandle(file) && ready;
  if (!ready || !MoveFileExA(beside_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileA(beside_.c_str());
    return false;
  }
  // Windows returns from a write-through move once it is on the disk;
  // Wine does not (measured: a plain rename), and there the directory's
  // flush is what writes the move out.
  FlushDirectory(DirectoryOf(path_.c_str()).c_str());
  return true;
}

void Replacement::Abandon() {
  if (!Opened()) return;
  CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  DeleteFileA(beside_.c_str());
}

namespace {

const DWORD kCopyBlock = 64 * 1024;

HANDLE OpenToRead(const char* path) {
  return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Whether the two files hold the same bytes, read to their ends.
bool SameBytes(HANDLE a, HANDLE b) {
  std::vector<char> first(kCopyBlock), second(kCopyBlock);
  for (;;) {
    DWORD got = 0, other = 0;
    if (!ReadWhole(a, first.data(), kCopyBlock, &got) || !ReadWhole(b, second.data(), kCopyBlock, &other)) return false;
    if (got != other || std::memcmp(first.data(), second.data(), got) != 0) return false;
    if (got < kCopyBlock) return true;
  }
}

}  // namespace

bool CopyOver(const char* from, const char* to) {
  HANDLE source = OpenToRead(from);
  if (source == INVALID_HANDLE_VALUE) return false;
  HANDLE target = OpenToRead(to);
  bool same = false;
  if (target != INVALID_HANDLE_VALUE) {
    same = SameBytes(source, target);
    CloseHandle(target);
  }
  if (same || !SeekTo(source, 0)) {
    CloseHandle(source);
    return same;
  }
  Replacement copy(to);
  std::vector<char> block(kCopyBlock);
  bool read = copy.Opened();
  while (read) {
    DWORD got = 0;
    read = ReadWhole(source, block.data(), kCopyBlock, &got);
    if (!read || !copy.Write(block.data(), got)) {
      read = false;
      break;
    }
    if (got < kCopyBlock) break;
  }
  CloseHandle(source);
  if (!read) return false;  // the copy beside goes with `copy`
  return copy.Commit();
}

}  // namespace vastel_io
