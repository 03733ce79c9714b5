// What a purge of a channel would delete, counted before it runs: the
// volume files of its range and their bytes, as the operator is told them
// before the last question. It only lists the channel and Ext directories:
// nothing is opened, written or deleted, and no field of the channel
// changes, so the purge that may follow does exactly what it would have
// done without it.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "database/volume_walk.h"
#include "platform/win32.h"

namespace {

// A volume file found: its number, which of the four it is, its length.
struct Found {
  int32_t number;
  int kind;
  int64_t length;
  bool operator<(const Found& other) const { return kind != other.kind ? kind < other.kind : number < other.number; }
  bool operator==(const Found& other) const { return kind == other.kind && number == other.number; }
};

// Letters compared as the file calls find names, without regard to case:
// Latin and Cyrillic in Windows-1251.
unsigned char Folded(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 'A');
  if (c >= 0xE0) return static_cast<unsigned char>(c - 0x20);
  if (c == 0xB8) return 0xA8;  // ё
  return c;
}

bool SameName(const char* a, const std::string& b) {
  const size_t length = std::strlen(a);
  if (length != b.size()) return false;
  for (size_t i = 0; i < length; ++i) {
    if (Folded(static_cast<unsigned char>(a[i])) != Folded(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The last name of a path.
std::string LastName(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

void CSaverZaglushka::CountPurge(int64_t* files, int64_t* bytes) const {
  *files = 0;
  *bytes = 0;
  // The range as the purge finds it: from every name of the channel
  // directory's listing that holds the prefix.
  int32_t smallest = 1000000000;
  int32_t largest = -1;
  std::vector<Found> found;
  struct Place {
    const char* directory;
    const char* extensions[2];
    bool range;
  };
  const Place places[] = {{ChannelDir, {vastel_db::kIdx, vastel_db::kWdb}, true},
                          {ExtDir, {vastel_db::kEdx, vastel_db::kEdb}, false}};
  for (int p = 0; p < 2; ++p) {
    const Place& place = places[p];
    vastel_db::ListNames(
        vastel_db::VolumeSearchPattern(place.directory, FilePrefix), [&](const WIN32_FIND_DATAA& data) {
          int32_t number;
          if (place.range && vastel_db::VolumeNumberFromName(data.cFileName, FilePrefix, &number)) {
            smallest = std::min(smallest, number);
            largest = std::max(largest, number);
          }
          // A directory is not deleted as a file.
          if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
              !vastel_db::CarriedNumber(data.cFileName, &number)) {
            return;
          }
          // The purge deletes each number's files by their names: a name is
          // one of them where it is that name in some letter case.
          for (int e = 0; e < 2; ++e) {
            const std::string name =
                LastName(vastel_db::VolumeFilePath(place.directory, FilePrefix, number, place.extensions[e]));
            if (SameName(data.cFileName, name))
              found.push_back(Found{number, 2 * p + e, vastel_db::ListedLength(data)});
          }
        });
  }
  if (largest < smallest) return;
  // One file of a name goes, whatever other spellings of it the directory
  // holds.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  for (const Found& file : found) {
    if (file.number < smallest || file.number > largest) continue;
    *files += 1;
    *bytes += std::max<int64_t>(0, file.length);
  }
}
