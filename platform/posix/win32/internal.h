// Shared pieces of the POSIX platform layer: kernel objects behind HANDLE,
// path mapping and the translation of errno into Win32 errors.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/fault.h"
#include "platform/win32.h"

namespace platform {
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

// A Windows path as this side spells it: slashes for backslashes, a drive
// letter through the Wine prefix, and the names in UTF-8 (paths.cpp). No
// file is looked up.
std::string MapPath(const char* path);

// The file or directory the Windows path names, spelled as it stands on
// disk: each component found without regard to letter case, as Wine finds
// it. Components that do not exist keep the spelling given.
std::string FindPath(const char* path);
// The same for a path already known not to exist as spelled (MapPath's).
std::string FindMissing(const char* path);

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

// Read-only in Windows' sense: a file that nobody may write.
bool ReadOnly(const struct stat& st);

// The Win32 error that a failed POSIX call on this path reports.
DWORD ErrorFromErrno(int error, const std::string& path = std::string());

// Windows wildcard rules for directory search; both in UTF-8.
bool WildcardMatch(const std::string& pattern, const std::string& name);

// Fault injection at the top of an operation: true (with the error set) when
// the call is to fail. A call naming two files passes the second as well.
bool Injected(const char* operation, const std::string& path, DWORD defaultError,
              const std::string* otherPath = nullptr);

}  // namespace posix
}  // namespace platform
