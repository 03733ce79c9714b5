// Whole reads and writes over ReadFile and WriteFile, which may move fewer
// bytes than asked and still report success.
#pragma once

#include <cstdint>

#include "platform/win32.h"

namespace vastel_io {

// Reads until `size` bytes are in or the file ends (a read of nothing);
// *got is what arrived. False when a read call failed.
bool ReadWhole(HANDLE file, void* buffer, DWORD size, DWORD* got);
// Writes all `size` bytes, going on after a short write; false when a write
// call failed or wrote nothing. *written is what reached the file.
bool WriteWhole(HANDLE file, const void* buffer, DWORD size, DWORD* written = nullptr);
// The whole length of an open file (the high part asked for too); -1 when
// it cannot be read.
int64_t Length(HANDLE file);
// The file pointer moved to `offset` from the start; false when the move
// failed. The high part is always given, so files of 4 GiB and more (a main
// log that has grown for years) are no exception.
bool SeekTo(HANDLE file, int64_t offset);
// The file pointer moved to the end; the end's offset in *end.
bool SeekToEnd(HANDLE file, int64_t* end);
// The record appended whole at the end of the file, or not at all: where
// the end cannot be found nothing is written (it would go over what is
// there), and a part that went is taken back while it is still the last
// thing in the file (other programs may append to the same file). True
// when the whole record went.
bool AppendWhole(HANDLE file, const void* record, DWORD size);

}  // namespace vastel_io
