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

bool SeekTo(HANDLE file, DWORD offset) {
  SetLastError(ERROR_SUCCESS);
  DWORD at = SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN);
  return at == offset && (at != INVALID_SET_FILE_POINTER || GetLastError() == ERROR_SUCCESS);
}

bool SeekToEnd(HANDLE file, DWORD* end) {
  SetLastError(ERROR_SUCCESS);
  DWORD at = SetFilePointer(file, 0, nullptr, FILE_END);
  if (at == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return false;
  if (end) *end = at;
  return true;
}

}  // namespace vastel_io
