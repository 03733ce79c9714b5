#include "config/file_io.h"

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

}  // namespace vastel_io
