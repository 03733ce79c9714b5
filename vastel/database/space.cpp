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

namespace {

// 64 bits of a name and a length, one of two ways (FNV-1a, then mixed so
// that near names land far apart).
uint64_t EntryHash(const char* name, int64_t length, uint64_t seed) {
  uint64_t h = 14695981039346656037ull ^ seed;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    h ^= *p;
    h *= 1099511628211ull;
  }
  h ^= static_cast<uint64_t>(length);
  h *= 1099511628211ull;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

}  // namespace

void ListingPrint::Add(const char* name, int64_t length) {
  Count += 1;
  First += EntryHash(name, length, 0);
  Second += EntryHash(name, length, 0x9E3779B97F4A7C15ull);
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

bool CSaverZaglushka::ListCarriedNumbers(const char* directory, vastel_db::NumberSet* carried) const {
  vastel_db::NumberSet listed;
  bool steady = vastel_db::ListSteadily(
      vastel_db::VolumeSearchPattern(directory, FilePrefix), [&] { listed.Clear(); },
      [&](const char* name, int64_t) {
        int32_t number;
        if (vastel_db::CarriedNumber(name, &number)) listed.Add(number);
      });
  carried->Merge(listed);
  return steady;
}

CSaverZaglushka::VolumeNumbers CSaverZaglushka::RangeNumbers(VolumeWalk walk, vastel_db::NumberSet* carried) const {
  VolumeNumbers numbers;
  numbers.First = static_cast<int64_t>(LastVolume) - VolumeCount + 1;
  numbers.Last = LastVolume;
  if (VolumeCount <= 0) {
    numbers.Last = numbers.First - 1;
    return numbers;  // an empty range: nothing to walk, nothing to list
  }

  vastel_db::NumberSet listed;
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
  const std::vector<int32_t>& sorted = carried->Sorted();
  auto first = std::lower_bound(sorted.begin(), sorted.end(), numbers.First);
  auto last = std::upper_bound(sorted.begin(), sorted.end(), numbers.Last);
  // Where the names carry every number of the range, that is the walk
  // through every number, and no list of them is kept.
  if (last - first == numbers.Last - numbers.First + 1) {
    numbers.Every = true;
    return numbers;
  }
  numbers.Listed.assign(first, last);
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
  int64_t total = 0;
  // A reserve measured from a listing that cannot be trusted must not be
  // grown from: the space it leaves out would be taken a second time.
  if (!vastel_db::ListSteadily(
          vastel_db::ReserveSearchPattern(ChannelDir), [&] { total = 0; },
          [&](const char*, int64_t length) { total += length; })) {
    ReserveUnsure = true;
  }
  return total;
}

int64_t CSaverZaglushka::ExtendReserve(int64_t target) {
  int64_t current = 0;
  int64_t highest = 0;
  bool steady = vastel_db::ListSteadily(
      vastel_db::ReserveSearchPattern(ChannelDir),
      [&] {
        current = 0;
        highest = 0;
      },
      [&](const char* name, int64_t length) {
        current += length;
        highest = std::max<int64_t>(highest, vastel_db::ReserveNumberFromName(name));
      });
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
    // A length set is written out to the disk with the file: a reserve that
    // fell back after a power cut would give up space the purge handed on.
    if (length < kReserveFileCap) {
      int64_t room = kReserveFileCap - length;
      if (room < need) {
        if (vastel_io::SeekTo(file, kReserveFileCap) && SetEndOfFile(file)) FlushFileBuffers(file);
        need -= room;
      } else {
        if (vastel_io::SeekTo(file, length + need) && SetEndOfFile(file)) FlushFileBuffers(file);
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
