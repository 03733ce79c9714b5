// Whole reads and writes over ReadFile and WriteFile, which may move fewer
// bytes than asked and still report success.
#pragma once

#include <cstdint>
#include <string>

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

// ---- Files replaced whole -------------------------------------------------
// A file the user keeps is never rewritten where it stands: its new content
// goes to a file beside it, which is written out to the disk and then moved
// over the old one, and the directory is written out after the move. At
// every moment one whole copy, the old or the new, is on the disk.
//
// The file beside is "~" + the name + ".tmp": no name of the recorder's
// starts so or ends so (nor does the short name Windows makes of it), so it
// is never taken for one of them, and one left by a crash is simply
// written anew at the next replacement of the same file.
std::string BesidePath(const char* path);
// The directory holding the path, as CreateFileA opens it: the path up to
// and with its last separator, "." for a bare name.
std::string DirectoryOf(const char* path);
// A directory's entries (names made, moved, deleted) written out to the
// disk: the directory opened for writing (FILE_FLAG_BACKUP_SEMANTICS) and
// flushed. False when that could not be done; callers go on, as a file
// system that keeps no separate directory state may refuse it.
bool FlushDirectory(const char* directory);

// The new content of one file, written beside it.
class Replacement {
 public:
  // Creates (or empties) the file beside `path`.
  explicit Replacement(const char* path);
  // What was not committed goes: the file beside is closed and deleted.
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  bool Opened() const { return file_ != INVALID_HANDLE_VALUE; }
  // Writes the bytes whole; false (and every later Commit false) when they
  // did not all go.
  bool Write(const void* bytes, DWORD size);
  // The file beside flushed, closed and moved over the file, and their
  // directory flushed. True once the new content stands in the file's
  // place on the disk.
  bool Commit();
  // The file beside closed and deleted; the file is left as it was.
  void Abandon();

 private:
  std::string path_;
  std::string beside_;
  HANDLE file_;
  bool failed_ = false;
};

// `to` made a copy of `from` through a Replacement. Where the two hold the
// same bytes nothing is written: a copy over an identical file would only
// open a window in which both could be lost. True when `to` holds the
// bytes of `from` on return.
bool CopyOver(const char* from, const char* to);

}  // namespace vastel_io
