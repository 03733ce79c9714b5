// Whole reads and writes over ReadFile and WriteFile, which may move fewer
// bytes than asked and still report success.
#pragma once

#include "platform/win32.h"

namespace vastel_io {

// Reads until `size` bytes are in or the file ends (a read of nothing);
// *got is what arrived. False when a read call failed.
bool ReadWhole(HANDLE file, void* buffer, DWORD size, DWORD* got);
// Writes all `size` bytes, going on after a short write; false when a write
// call failed or wrote nothing. *written is what reached the file.
bool WriteWhole(HANDLE file, const void* buffer, DWORD size, DWORD* written = nullptr);
// The file pointer moved to `offset` from the start; false when the move
// failed (offsets here stay below 4 GiB).
bool SeekTo(HANDLE file, DWORD offset);
// The file pointer moved to the end; the end's offset in *end.
bool SeekToEnd(HANDLE file, DWORD* end);

}  // namespace vastel_io
