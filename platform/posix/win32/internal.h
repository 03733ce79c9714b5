// Shared pieces of the POSIX platform layer: kernel objects behind HANDLE,
// path mapping and the translation of errno into Win32 errors.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fault.h"
#include "platform/win32.h"

namespace platform {
namespace purge_report {
// A file DeleteFileA took away, with the bytes it held: counted towards the
// purge that runs, if one does (posix/ui/purge_report.cpp).
void FileDeleted(int64_t bytes);
}  // namespace purge_report

namespace posix {

// Every HANDLE the layer gives out points at one of these. Handles are
// checked against the set of live objects, so a stale or foreign handle is
// refused with ERROR_INVALID_HANDLE instead of being dereferenced.
struct Object {
  enum class Kind { File, Find, Mutex };
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  const Kind kind;
};

HANDLE Register(Object* object);
// The live object behind the handle, if it is of that kind; else null with
// ERROR_INVALID_HANDLE set.
Object* Lookup(HANDLE handle, Object::Kind kind);
// Forgets the handle and deletes its object; false if it was not live.
bool Unregister(HANDLE handle, Object::Kind kind);
// How many handles of the kind are open.
int LiveObjects(Object::Kind kind);

// Windows paths in the text alone (fullpath.cpp), as Wine takes them.
enum class PathKind { Relative, Rooted, AbsoluteDrive, RelativeDrive, Unc, Device, UncDot };
bool IsSeparator(char c);
PathKind KindOfPath(const std::string& path);
// Where the last name of the path is a device (NUL, CON, COM1, ...): its
// place and length in the path.
bool DosDeviceName(const std::string& path, size_t* offset, size_t* length);
// Wine's collapse of "." and ".." and of trailing dots and blanks, from
// `mark` on; `clamped` tells whether a ".." met the head.
void CollapsePath(std::string& path, size_t mark, bool* clamped = nullptr);
// The full path GetFullPathNameA makes of the name; false for a name that
// is nothing but blanks. With `forDisk` the name is in UTF-8 and so is the
// full path (the current directory as it stands on disk, not its name in
// the code page), and a Unix path may get another drive's name for it that
// leads to the same file.
bool FullPathName(const std::string& name, std::string* full, bool forDisk = false);
// A Unix path as a Windows one (UTF-8 both): the drive whose root holds
// it, and the rest; empty when no drive does.
std::string UnixToDos(const std::string& unixPath);
// The current directory as Windows names it, in the code page (or in
// UTF-8), with a backslash at its end. A directory that no drive holds is
// named by Wine's own name for a Unix path, "\\?\unix\...".
std::string CurrentDosDirectory(bool utf8 = false);
// Whether the current directory lies under no drive of the prefix.
bool CurrentUnderNoDrive();

// The Wine prefix the paths go through: WINEPREFIX, or ~/.wine (paths.cpp).
std::string WinePrefix();
// Whether a directory is a prefix Wine has run in: its dosdevices beside the
// registry or the stamp Wine writes as it makes the prefix. (A dosdevices
// directory alone only maps drives.)
bool IsWinePrefix(const std::string& directory);
// The prefix's dosdevices directory, and whether it has one.
std::string DosDevices();
bool HasPrefix();
// Whether Z: is the root (the prefix links it there, or there is no prefix).
bool ZIsRoot();

// What a Windows path names on this side, before anything is looked up.
struct DiskPath {
  std::string path;          // in UTF-8, absolute or from the current directory
  size_t exact = 0;          // its head taken as spelled (a drive or share link)
  DWORD error = 0;           // the path names nothing: the error the call gives
  bool device = false;       // a device (NUL, ...), not a file
  bool drive = false;        // below a drive's root
  bool share = false;        // below "\\server\share"
  bool directory = false;    // ends with a separator: a directory is meant
  size_t names = 0;          // how many names follow the drive or share root
  bool unix = false;         // a "\\?\unix\" path: the Unix path itself, spelled exactly
  bool fromCurrent = false;  // relative, taken from the current directory as it stands
  // A pattern whose last name is a device (NUL, COM1, ...): the device's
  // name as spelled, which the search gives as its one entry; `path` is
  // then the directory searched, followed by "/*".
  std::string deviceEntry;
};
// The path mapped: to the drive or share through the prefix. With
// `pattern`, the last name is a directory search's pattern.
DiskPath ToDisk(const char* path, bool pattern = false);
// Whether the path is looked up as a Unix path: spelled exactly, and a
// missing name is not found (2) wherever it is missing, as Wine takes
// "\\?\unix\" paths and those taken from a current directory that no drive
// holds.
bool UnixLookup(const DiskPath& mapped);
// The disk path alone, for fault rules and the journal (empty for a path
// that names nothing).
std::string MapPath(const char* path);

// The file or directory the mapped path names, spelled as it stands on
// disk: each component found without regard to letter case, as Wine finds
// it. Components that do not exist keep the spelling given.
std::string FindPath(const DiskPath& mapped);
// The same for a path already known not to exist as spelled.
std::string FindMissing(const DiskPath& mapped);
// The error of a call that did not find the mapped path (errno `error`
// for `path`, the path tried), as Wine gives it: a drive the prefix does
// not link is taken as an empty one, a share as a path not found.
DWORD MissingError(const DiskPath& mapped, const std::string& path, int error);

// The ANSI calls take paths of up to MAX_PATH characters, as Wine's do: a
// longer one is refused (false, with ERROR_FILENAME_EXCED_RANGE set).
bool PathFits(const char* path);

// Names (names.cpp): the program's Windows-1251 in UTF-8 for the file
// system; a name listed back in Windows-1251 as Wine gives it; the name's
// characters as Wine reads UTF-8, and each by its capital letter.
std::string DiskName(const std::string& ansi);
std::string AnsiName(const std::string& disk);
std::u32string DecodeDiskName(const std::string& disk);
uint32_t CapitalOf(uint32_t codePoint);
std::u32string FoldedName(const std::string& disk);

// Files other processes hold open (open_elsewhere.cpp). A DeleteLease taken
// on a file is held until it goes out of scope: while it is, no other
// process has the file open, nor can open it.
class DeleteLease {
 public:
  DeleteLease() = default;
  DeleteLease(const DeleteLease&) = delete;
  DeleteLease& operator=(const DeleteLease&) = delete;
  ~DeleteLease();
  // False when another process has the file (`st`, at `path`) open. With
  // `openHere` (this process holds it open too) no lease can be had, and
  // only the other processes' descriptors are looked at.
  bool Take(const std::string& path, const struct stat& st, bool openHere);

 private:
  int fd_ = -1;
};
// Whether a process other than this one has a descriptor of the file.
bool OpenInOtherProcess(dev_t dev, ino_t ino);

// A named mutex held in the Wine servers of the prefixes the recorder may
// run in (wine_guard.cpp): a helper under Wine holds it until its standard
// input, `in`, is closed.
struct WineHold {
  pid_t pid;
  int in;
};
// Creates the mutex of that name (in Windows-1251) in each such prefix: 0
// when it was made in all, ERROR_ALREADY_EXISTS when a Windows program has
// it in one (both hold it from now on), else the error of a name that
// could not be held or asked after (nothing is held then). Without a
// prefix, 0 and nothing held.
DWORD HoldInWine(const std::string& ansiName, std::vector<WineHold>* holds);
// Lets the names go: each helper told, and waited for.
void ReleaseInWine(std::vector<WineHold>& holds);

// Read-only in Windows' sense: a file that nobody may write.
bool ReadOnly(const struct stat& st);

// The Win32 error that a failed POSIX call on this path reports.
DWORD ErrorFromErrno(int error, const std::string& path = std::string());

// Fault injection at the top of an operation: true (with the error set) when
// the call is to fail. A call naming two files passes the second as well.
bool Injected(const char* operation, const std::string& path, DWORD defaultError,
              const std::string* otherPath = nullptr);

// The file-system journal (platform/fs_journal.h), fed by every call of
// the layer that changes a file or a directory, right after the change.
// Each does nothing unless the run keeps a journal.
namespace journal {
bool On();
// The path with its directory resolved as the disk has it (for a name
// about to go, or just made).
std::string Canonical(const std::string& path);
void Created(int fd);
// `size` bytes written at `offset`; `sizeBefore` is the length the file
// had (SizeNow), so that a write past the end also records the length.
void Wrote(int fd, int64_t offset, const void* data, size_t size, int64_t sizeBefore);
int64_t SizeNow(int fd);
void Sized(int fd);
void Unlinked(const std::string& canonical);
void Renamed(const std::string& from, const std::string& to);
void Linked(const std::string& from, const std::string& to);
void MadeDirectory(const std::string& canonical);
// A flush of a file or of a directory.
void Synced(int fd);
}  // namespace journal

}  // namespace posix
}  // namespace platform
