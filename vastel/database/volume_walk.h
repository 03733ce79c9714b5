// The numbers of a volume range that the per-number work visits, and the
// directory listings that collect them. Internal to vastel/database.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "config/channel_list.h"

namespace vastel_db {

// A set of volume numbers, gathered in any order and kept sorted and each
// once. Numbers come by the hundred thousand from a big channel's listing;
// the set holds each once (four bytes a number) however many names carry it.
class NumberSet {
 public:
  void Add(int32_t number) {
    // The names of one volume come one after another in a listing.
    if (!numbers_.empty() && numbers_.back() == number) return;
    numbers_.push_back(number);
    // Sorted and thinned before the many names of one number outgrow it.
    if (numbers_.size() >= 2 * sorted_ + 4096) Settle();
  }
  void Clear() {
    numbers_.clear();
    sorted_ = 0;
  }
  // The numbers, ascending, each once.
  const std::vector<int32_t>& Sorted() {
    Settle();
    return numbers_;
  }
  void Merge(NumberSet& other) {
    for (int32_t v : other.Sorted()) Add(v);
  }
  bool Contains(int32_t number) {
    const std::vector<int32_t>& numbers = Sorted();
    return std::binary_search(numbers.begin(), numbers.end(), number);
  }

 private:
  void Settle() {
    std::sort(numbers_.begin(), numbers_.end());
    numbers_.erase(std::unique(numbers_.begin(), numbers_.end()), numbers_.end());
    sorted_ = numbers_.size();
  }
  std::vector<int32_t> numbers_;
  size_t sorted_ = 0;
};

}  // namespace vastel_db

// Either every number from First to Last (the recorder's own walk), or the
// numbers of that range that some listed name carries, ascending and each
// once.
struct CSaverZaglushka::VolumeNumbers {
  bool Every = false;
  int64_t First = 0;
  int64_t Last = -1;
  std::vector<int32_t> Listed;

  template <class Work>
  void ForEach(Work work) const {
    if (Every) {
      for (int64_t v = First; v <= Last; ++v) work(static_cast<int32_t>(v));
    } else {
      for (int32_t v : Listed) work(v);
    }
  }
};

namespace vastel_db {

// The volume number a name carries: the signed decimal right before its
// extension. Every name that the path rules form, "<stem>Vol<%ld><.ext>",
// carries its own number, whatever the stem and the case of the listing;
// a name that carries a number no file of that number has only costs one
// number's work more.
bool CarriedNumber(const char* name, int32_t* number);

// Lists the entries matching the pattern; calls back with each. False
// when the listing failed in a way that may have left names out (anything
// but "no such name", "no such directory" or a path that can name none, a
// file where the directory should be among them, at the start; "no more
// files" at the end). `refused` tells whether the search was refused as an
// invalid name: whole and empty, but perhaps of a place that other calls
// reach.
template <class Each>
bool ListNames(const std::string& pattern, Each each, bool* refused = nullptr) {
  WIN32_FIND_DATAA data;
  if (refused) *refused = false;
  HANDLE find = FindFirstFileA(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    if (refused) *refused = error == ERROR_INVALID_NAME;
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_NO_MORE_FILES ||
           error == ERROR_INVALID_NAME;
  }
  bool complete = true;
  do {
    each(static_cast<const WIN32_FIND_DATAA&>(data));
    if (!FindNextFileA(find, &data)) {
      complete = GetLastError() == ERROR_NO_MORE_FILES;
      break;
    }
  } while (true);
  FindClose(find);
  return complete;
}

// The length a listed entry gives, all 64 bits.
inline int64_t ListedLength(const WIN32_FIND_DATAA& data) {
  return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

// What tells one listing from another: how many entries it had and two
// sums of a hash of each entry's name and length. The sums do not depend on
// the order the entries came in, and a listing cut short or changed in one
// name or length sums to other values.
struct ListingPrint {
  uint64_t Count = 0;
  uint64_t First = 0;
  uint64_t Second = 0;
  void Add(const char* name, int64_t length);
  bool operator==(const ListingPrint& other) const {
    return Count == other.Count && First == other.First && Second == other.Second;
  }
};

// The entries matching the pattern, from listings taken until two in a row
// are whole and agree. A listing can end early and still look whole (a
// directory read that fails late reports "no more files" like the end), and
// the purge decides from it which numbers to delete and which number the
// fresh volume takes; two that agree are what the directory holds. Nothing
// of a listing is kept but what the caller gathers from it: `start` is
// called before each listing (to forget what the one before gave), `each`
// with every entry, and what was gathered from the last listing stands.
// False when no two agree within a few listings: the directory cannot be
// read reliably now. `refused` as ListNames gives it for the last listing.
template <class Start, class Each>
bool ListSteadily(const std::string& pattern, Start start, Each each, bool* refused = nullptr) {
  // Up to four listings: a listing that is cut short once is outvoted by
  // the two after it.
  const int kListings = 4;
  ListingPrint previous;
  bool previousWhole = false;
  for (int i = 0; i < kListings; ++i) {
    ListingPrint current;
    start();
    bool whole = ListNames(
        pattern,
        [&](const WIN32_FIND_DATAA& data) {
          const int64_t length = ListedLength(data);
          current.Add(data.cFileName, length);
          each(static_cast<const char*>(data.cFileName), length);
        },
        refused);
    if (i > 0 && whole && previousWhole && current == previous) return true;
    previous = current;
    previousWhole = whole;
  }
  return false;
}

}  // namespace vastel_db
