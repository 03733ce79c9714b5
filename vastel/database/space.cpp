// Space accounting and reserve files: what a channel's volumes
// and reserve hold, and the growing of the reserve by the space a purge
// frees.

#include <algorithm>
#include <cstring>

#include "config/file_io.h"
#include "database/volume_walk.h"
#include "platform/win32.h"

namespace {

// A reserve file is never made longer than this (decimal, not 2^30).
const int64_t kReserveFileCap = 1000000000;

}  // namespace

namespace vastel_db {

bool ListSteadily(const std::string& pattern, std::vector<ListedName>* names) {
  // Up to four listings: a listing that is cut short once is outvoted by
  // the two after it.
  const int kListings = 4;
  std::vector<ListedName> previous;
  bool previousWhole = false;
  for (int i = 0; i < kListings; ++i) {
    std::vector<ListedName> current;
    bool whole = ListNames(pattern, [&](const WIN32_FIND_DATAA& data) {
      current.push_back(ListedName{data.cFileName, ListedLength(data)});
    });
    if (i > 0 && whole && previousWhole && current == previous) {
      *names = std::move(current);
      return true;
    }
    previous = std::move(current);
    previousWhole = whole;
  }
  *names = std::move(previous);
  return false;
}

bool CarriedNumber(const char* name, int32_t* number) {
  // The stem ends in "Vol" and the number is followed by the extension, so
  // the number is the run of digits (with a minus sign before it) that ends
  // where the last dot begins.
  const char* end = std::strrchr(name, '.');
  if (!end) end = name + std::strlen(name);
  const char* digits = end;
  while (digits > name && digits[-1] >= '0' && digits[-1] <= '9') --digits;
  if (digits == end || end - digits > 10) return false;
  int64_t value = 0;
  for (const char* p = digits; p < end; ++p) value = value * 10 + (*p - '0');
  if (digits > name && digits[-1] == '-') value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return false;
  *number = static_cast<int32_t>(value);
  return true;
}

}  // namespace vastel_db


// ---- The numbers a range walks -----------------------------------------------

bool CSaverZaglushka::ListCarriedNumbers(const char* directory, std::vector<int32_t>* carried) const {
  std::vector<vastel_db::ListedName> names;
  bool steady = vastel_db::ListSteadily(vastel_db::VolumeSearchPattern(directory, FilePrefix), &names);
  for (const vastel_db::ListedName& name : names) {
    int32_t number;
    if (vastel_db::CarriedNumber(name.Name.c_str(), &number)) carried->push_back(number);
  }
  return steady;
}

CSaverZaglushka::VolumeNumbers CSaverZaglushka::RangeNumbers(VolumeWalk walk,
                                                             const std::vector<int32_t>* carried) const {
  VolumeNumbers numbers;
  numbers.First = static_cast<int64_t>(LastVolume) - VolumeCount + 1;
  numbers.Last = LastVolume;
  if (VolumeCount <= 0) {
    numbers.Last = numbers.First - 1;
    return numbers;  // an empty range: nothing to walk, nothing to list
  }

  std::vector<int32_t> listed;
  if (walk == VolumeWalk::ListedNumbers && !carried) {
    // Both directories once; a listing that may have left names out falls
    // back to the walk through every number, which needs no listing.
    if (!ListCarriedNumbers(ChannelDir, &listed) || !ListCarriedNumbers(ExtDir, &listed)) {
      walk = VolumeWalk::EveryNumber;
    }
    carried = &listed;
  }
  if (walk == VolumeWalk::EveryNumber) {
    numbers.Every = true;
    return numbers;
  }
  for (int32_t v : *carried) {
    if (v >= numbers.First && v <= numbers.Last) numbers.Listed.push_back(v);
  }
  std::sort(numbers.Listed.begin(), numbers.Listed.end());
  numbers.Listed.erase(std::unique(numbers.Listed.begin(), numbers.Listed.end()), numbers.Listed.end());
  return numbers;
}

// ---- CalcSpace ---------------------------------------------------------------

void CSaverZaglushka::MeasureVolumes(const VolumeNumbers& numbers, int64_t& volumesKb) const {
  // Whole kilobytes per file, and the leftover bytes of all files pooled and
  // rounded half up at the end. Lengths are whole 64-bit lengths: a file of
  // 2 GiB or more neither turns negative nor wraps.
  int64_t kilobytes = 0;
  int64_t pool = 0;
  numbers.ForEach([&](int32_t v) {
    const std::pair<const char*, const char*> files[] = {{ChannelDir, vastel_db::kIdx},
                                                         {ChannelDir, vastel_db::kWdb},
                                                         {ExtDir, vastel_db::kEdx},
                                                         {ExtDir, vastel_db::kEdb}};
    for (const auto& file : files) {
      std::string path = vastel_db::VolumeFilePath(file.first, FilePrefix, v, file.second);
      HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) continue;
      int64_t length = vastel_io::Length(h);
      if (length > 0) {
        kilobytes += length / 1024;
        pool += length % 1024;
      }
      CloseHandle(h);
    }
  });
  volumesKb = kilobytes + (pool + 512) / 1024;
}

void CSaverZaglushka::CalcSpaceOf(const VolumeNumbers& numbers, int64_t& reserveKb, int64_t& volumesKb,
                                  int64_t& totalKb) {
  MeasureVolumes(numbers, volumesKb);
  reserveKb = GetReserveSize() / 1024;
  totalKb = reserveKb + volumesKb;
}

void CSaverZaglushka::CalcSpace(int64_t& reserveKb, int64_t& volumesKb, int64_t& totalKb, VolumeWalk walk) {
  CalcSpaceOf(RangeNumbers(walk, nullptr), reserveKb, volumesKb, totalKb);
}

// ---- Reserve -----------------------------------------------------------------

int64_t CSaverZaglushka::GetReserveSize() {
  std::vector<vastel_db::ListedName> names;
  // A reserve measured from a listing that cannot be trusted must not be
  // grown from: the space it leaves out would be taken a second time.
  if (!vastel_db::ListSteadily(vastel_db::ReserveSearchPattern(ChannelDir), &names)) ReserveUnsure = true;
  int64_t total = 0;
  for (const vastel_db::ListedName& name : names) total += name.Length;
  return total;
}

int64_t CSaverZaglushka::ExtendReserve(int64_t target) {
  std::vector<vastel_db::ListedName> names;
  bool steady = vastel_db::ListSteadily(vastel_db::ReserveSearchPattern(ChannelDir), &names);
  int64_t current = 0;
  int64_t highest = 0;
  for (const vastel_db::ListedName& name : names) {
    current += name.Length;
    highest = std::max<int64_t>(highest, vastel_db::ReserveNumberFromName(name.Name.c_str()));
  }
  if (target < current) return current;  // never shorter
  // Files the listing left out would be topped up or numbered over, and
  // their space given again: nothing is grown from such a listing.
  if (!steady) return current;

  int64_t need = target - current;
  bool failedBefore = false;
  // The highest-numbered file is topped up first; the numbers after it are
  // new files. (64-bit, so that counting on from the largest number a name
  // can give does not overflow.)
  for (int64_t k = highest; need > 0; ++k) {
    std::string path = vastel_db::ReserveFilePath(ChannelDir, k);
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
    int64_t length = -1;
    if (file != INVALID_HANDLE_VALUE) {
      length = vastel_io::Length(file);
      if (length < 0) CloseHandle(file);
    }
    if (file == INVALID_HANDLE_VALUE || length < 0) {
      if (failedBefore) break;  // one failed attempt per call
      failedBefore = true;
      continue;
    }
    // The whole length decides, so a file of 4 GiB and more is left alone
    // instead of being cut to the cap by a wrapped low part.
    // The length is set only where the pointer went: SetEndOfFile where the
    // move failed would cut the file at wherever the pointer stands.
    if (length < kReserveFileCap) {
      int64_t room = kReserveFileCap - length;
      if (room < need) {
        if (vastel_io::SeekTo(file, kReserveFileCap)) SetEndOfFile(file);
        need -= room;
      } else {
        if (vastel_io::SeekTo(file, length + need)) SetEndOfFile(file);
        need = 0;
      }
    }
    CloseHandle(file);
  }
  // What the disk did not provide still counts: the results of the length
  // calls are not looked at.
  return target - need;
}

void CSaverZaglushka::BalanceReserve(int64_t beforeKb, int64_t afterKb) {
  int64_t before = beforeKb * 1024;
  int64_t after = afterKb * 1024;
  int64_t current = GetReserveSize();
  if (before - after < 0) return;
  // Totals taken from a reserve listing that could not be trusted do not
  // tell the space freed.
  if (ReserveUnsure) return;
  ExtendReserve(current + before - after);
}
