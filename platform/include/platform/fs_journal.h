// The file-system journal of a run (POSIX build only), for the crash-state
// tests: every change the platform layer makes to files and directories,
// in the order it made them, with the bytes written, so that a test can
// build each state a power cut could leave behind.
//
// A program writes it when VELMORA_FS_JOURNAL names a file; the lines are
// appended, so that the runs of several programs can share one journal.
// One line per change, its fields separated by TAB; paths are absolute,
// as the disk spells them, and inodes are the file system's numbers:
//
//   create   INO PATH          a file made (O_CREAT of a name not there)
//   write    INO OFFSET HEX    bytes written at an offset
//   size     INO SIZE          the length set (cut, lengthened, or grown by
//                              a write past the end)
//   unlink   PATH              a name taken away
//   rename   FROM TO           a name moved over another
//   link     FROM TO           a second name for a file
//   mkdir    PATH              a directory made
//   fsync    INO               a file's data and length written out
//   fsyncdir PATH              a directory's entries written out
//   mark     TEXT              an event of the run (a message box shown)
//
// In paths and texts '%', TAB, CR and LF are written as %25, %09, %0D, %0A.
#pragma once

namespace platform {
namespace fsjournal {

// Whether this run keeps a journal.
bool Enabled();

// An event of the run, as "WHAT TEXT" (for example the message box shown
// with its text), so that a test can tell the states after it.
void Mark(const char* what, const char* text);

}  // namespace fsjournal
}  // namespace platform
