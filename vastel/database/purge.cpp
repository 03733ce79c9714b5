// The channel purge: every volume of the channel deleted, the
// channel information file reset to one fresh empty volume, the space freed
// handed to the reserve.

#include <algorithm>
#include <cstring>
#include <string>

#include "app/error_class.h"
#include "config/file_io.h"
#include "database/volume_walk.h"
#include "platform/win32.h"

namespace {

const char kOpenInformText[] =
    "Ошибка открытия ChannelInform.Chd.  Очистка БД проведена с ошибками, необходимо переиндексировать БД запуском "
    "программы Velmora";
const char kReadInformText[] =
    "Ошибка чтения ChannelInform.Chd. Очистка БД проведена с ошибками, необходимо переиндексировать БД запуском "
    "программы Velmora";
const char kWriteInformText[] =
    "Ошибка записи в ChannelInform.Chd. Очистка БД проведена с ошибками, необходимо переиндексировать БД запуском "
    "программы Velmora";
const char kCreateFileText[] = "Ошибка создания файла ";
const char kListText[] = "Ошибка чтения каталога ";
const char kListTextEnd[] = ". Записи канала не удалены";

// The scan keeps the smallest number below this starting value.
const int32_t kSmallestStart = 1000000000;
const int32_t kRecordNumberStart = 100;

// largest + 1 in the 32 bits the number is stored in: past the largest
// value it wraps to the smallest, as the recorder's 32-bit arithmetic does,
// instead of overflowing into undefined behaviour.
int32_t NextVolume(int32_t volume) { return volume == INT32_MAX ? INT32_MIN : volume + 1; }

// A message naming a path, within the 299 characters ErrorClass holds. The
// path can outgrow it by a few characters; then the middle of the directory
// gives way to "..." so that the file's own name and the end stay whole.
std::string PathMessage(const char* head, const std::string& path, const char* end = "") {
  const size_t capacity = sizeof(ErrorClass::Text) - 1;
  std::string text = head + path + end;
  if (text.size() <= capacity) return text;
  size_t nameAt = path.find_last_of("\\/", path.size() > 1 ? path.size() - 2 : 0);
  nameAt = nameAt == std::string::npos ? 0 : nameAt;
  std::string tail = path.substr(nameAt) + end;
  const size_t headLength = std::strlen(head);
  if (headLength + 3 + tail.size() > capacity) return text.substr(0, capacity);
  return text.substr(0, capacity - 3 - tail.size()) + "..." + tail;
}

// A name the fresh volume's own files may take: its .wdb or .idx, in any
// letter case.
bool MadeAnew(const char* name) {
  const char* dot = std::strrchr(name, '.');
  if (!dot) return false;
  std::string extension = dot;
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == ".wdb" || extension == ".idx";
}

// Whether the set holds every number from first to last.
bool CarriesEvery(vastel_db::NumberSet& set, int32_t first, int32_t last) {
  const std::vector<int32_t>& sorted = set.Sorted();
  auto from = std::lower_bound(sorted.begin(), sorted.end(), first);
  auto to = std::upper_bound(sorted.begin(), sorted.end(), last);
  return to - from == static_cast<int64_t>(last) - first + 1;
}

// "Ошибка создания файла %s".
std::string CreateFileMessage(const std::string& path) { return PathMessage(kCreateFileText, path); }

// The names the purge took away and made, in the channel directory, in Ext
// and in the reserve directory, written out to the disk: a purge reported
// done must stay done through a power cut. (The files' own content was
// flushed as each was written; a directory that is not there, or that the
// file system cannot flush, has nothing to write out.)
void FlushChannelDirectories(const char* channelDir, const char* extDir) {
  vastel_io::FlushDirectory(channelDir);
  vastel_io::FlushDirectory(extDir);
  vastel_io::FlushDirectory(vastel_io::DirectoryOf(vastel_db::ReserveSearchPattern(channelDir).c_str()).c_str());
}

}  // namespace

void CSaverZaglushka::Purge(VolumeWalk walk) {
  ReserveUnsure = false;
  // The channel directory is scanned. The same listing gives the range (by the
  // names that hold the prefix) and the numbers every name carries. A
  // listing cut short would give a range too small: recordings beyond it
  // would stay, and the fresh volume could take the number of one of them
  // and be written over it. Nothing is deleted unless the directory reads
  // the same twice.
  int32_t smallest = kSmallestStart;
  int32_t largest = -1;
  vastel_db::NumberSet carried;
  // The numbers carried by a .wdb or .idx outside the range read so far:
  // one inside it stays inside the range, which the fresh volume comes
  // after.
  vastel_db::NumberSet made;
  bool refused = false;
  const bool steady = vastel_db::ListSteadily(
      vastel_db::VolumeSearchPattern(ChannelDir, FilePrefix),
      [&] {
        smallest = kSmallestStart;
        largest = -1;
        carried.Clear();
        made.Clear();
      },
      [&](const char* name, int64_t) {
        int32_t number;
        if (vastel_db::VolumeNumberFromName(name, FilePrefix, &number)) {
          if (number < smallest) smallest = number;
          if (number > largest) largest = number;
        }
        if (vastel_db::CarriedNumber(name, &number)) {
          carried.Add(number);
          if ((number < smallest || number > largest) && MadeAnew(name)) made.Add(number);
        }
      },
      &refused);
  // A search refused as an invalid name lists nothing; where the channel's
  // information file opens all the same, the directory is there and its
  // volumes are unseen (the search takes a path that the other calls take
  // otherwise: "\\?\unix/..." takes no '/' in a search). Purged from that
  // listing, the recordings would stay, the information file would name a
  // fresh volume beside them, and the fresh volume would be written over
  // one of them: the channel is left as it is.
  if (!steady || (refused && ChannelInformOpens())) {
    throw ErrorClass(PathMessage(kListText, ChannelDir, kListTextEnd).c_str(), 205);
  }

  // The range, its width counted in 64 bits.
  int64_t width = static_cast<int64_t>(largest) - smallest;
  if (width < 0) {
    VolumeCount = 0;
    LastVolume = 1;
  } else {
    VolumeCount = width + 1;
    LastVolume = largest;
  }
  // The fresh volume's record numbers start anew.
  RecordNumber = kRecordNumberStart;

  // The fresh volume's files are made anew, emptying a file of that name. A
  // name of that number the range did not count (its prefix in other letter
  // case) is a recording the purge did not set out to replace: such a
  // channel is left as it is.
  const int32_t fresh = NextVolume(LastVolume);
  const bool freshInRange = width >= 0 && fresh >= smallest && fresh <= largest;  // wrapped: deleted first
  if (!freshInRange && made.Contains(fresh)) {
    throw ErrorClass(
        CreateFileMessage(vastel_db::VolumeFilePath(ChannelDir, FilePrefix, fresh, vastel_db::kWdb)).c_str(), 204);
  }

  // The Ext directory once; a listing that may have missed names makes the
  // walk the one through every number. Where the channel directory's own
  // names carry every number of the range, the walk over them is already
  // the walk over every number, and Ext need not be read.
  if (walk == VolumeWalk::ListedNumbers && !(width >= 0 && CarriesEvery(carried, smallest, largest)) &&
      !ListCarriedNumbers(ExtDir, &carried)) {
    walk = VolumeWalk::EveryNumber;
  }
  VolumeNumbers numbers = RangeNumbers(walk, &carried);

  // The space before.
  int64_t reserveKb = 0, volumesKb = 0, beforeKb = 0, afterKb = 0;
  CalcSpaceOf(numbers, reserveKb, volumesKb, beforeKb);

  // The range's volume files go.
  DeleteVolumes(numbers);

  // The information file describes the fresh volume.
  RewriteChannelInform();

  // The fresh, empty volume.
  CreateEmptyVolume(STDateTime::Now());

  // The space after: the range is the fresh volume alone.
  CalcSpaceOf(RangeNumbers(VolumeWalk::EveryNumber, nullptr), reserveKb, volumesKb, afterKb);

  // The reserve takes the space freed.
  BalanceReserve(beforeKb, afterKb);

  // Once per channel, after its last change: the deletions, the fresh
  // volume's names and the reserve's new files reach the disk together.
  FlushChannelDirectories(ChannelDir, ExtDir);
}

bool CSaverZaglushka::ChannelInformOpens() const {
  std::string path = vastel_db::ChannelInformPath(ChannelDir);
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

void CSaverZaglushka::DeleteVolumes(const VolumeNumbers& numbers) {
  // Whether or not files of the number exist; results are not looked at.
  numbers.ForEach([&](int32_t v) {
    DeleteFileA(vastel_db::VolumeFilePath(ChannelDir, FilePrefix, v, vastel_db::kIdx).c_str());
    DeleteFileA(vastel_db::VolumeFilePath(ChannelDir, FilePrefix, v, vastel_db::kWdb).c_str());
    DeleteFileA(vastel_db::VolumeFilePath(ExtDir, FilePrefix, v, vastel_db::kEdx).c_str());
    DeleteFileA(vastel_db::VolumeFilePath(ExtDir, FilePrefix, v, vastel_db::kEdb).c_str());
  });
  VolumeCount = 0;
}

void CSaverZaglushka::RewriteChannelInform() {
  std::string path = vastel_db::ChannelInformPath(ChannelDir);
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw ErrorClass(kOpenInformText, 206);

  LastVolume = NextVolume(LastVolume);
  VolumeCount += 1;

  // A file shorter than the record leaves zeros in the bytes it lacks, and
  // those zeros are what is written back. A read that brings fewer bytes
  // than the file holds is read on: the recorder's own bytes must come back
  // as they were.
  uint8_t image[STChannelInform::kSize] = {};
  DWORD read = 0;
  if (!vastel_io::ReadWhole(file, image, sizeof image, &read)) {
    CloseHandle(file);
    throw ErrorClass(kReadInformText, 207);
  }
  STChannelInform inform = STChannelInform::Decode(image);
  inform.VolumeCount = static_cast<int32_t>(VolumeCount);
  inform.LastVolume = LastVolume;
  inform.RecordNumber = RecordNumber;
  inform.First = STDateTime::Now();
  inform.Second = STDateTime::Now();
  inform.Encode(image);

  // Written from the start only: where the pointer cannot be moved back,
  // the record would land after the one it replaces.
  DWORD written = 0;
  if (vastel_io::SeekTo(file, 0)) vastel_io::WriteWhole(file, image, sizeof image, &written);
  // The record is rewritten where it stands (the recorder's bytes after it
  // stay as they are, and it fits one sector, so a power cut leaves the old
  // record or the new one); it is on the disk before the purge goes on, and
  // one that cannot be put there is not written.
  const bool flushed = written == sizeof image && FlushFileBuffers(file);
  CloseHandle(file);
  if (written < sizeof image || !flushed) throw ErrorClass(kWriteInformText, 208);
}

void CSaverZaglushka::CreateEmptyVolume(const STDateTime& stamp) {
  std::string wdbPath = vastel_db::VolumeFilePath(ChannelDir, FilePrefix, LastVolume, vastel_db::kWdb);
  std::string idxPath = vastel_db::VolumeFilePath(ChannelDir, FilePrefix, LastVolume, vastel_db::kIdx);
  const DWORD flags = FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL;
  // Both are attempted before either result is tested; the one created
  // stays on disk, empty (and closed, so nothing keeps it locked).
  HANDLE wdb = CreateFileA(wdbPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, flags, nullptr);
  HANDLE idx = CreateFileA(idxPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, flags, nullptr);
  if (wdb == INVALID_HANDLE_VALUE || idx == INVALID_HANDLE_VALUE) {
    if (wdb != INVALID_HANDLE_VALUE) CloseHandle(wdb);
    if (idx != INVALID_HANDLE_VALUE) CloseHandle(idx);
    throw ErrorClass(CreateFileMessage(wdbPath).c_str(), 204);
  }

  // A fresh volume cut short would read as damaged to the recorder while the
  // purge reported success: when its files cannot be written whole, they are
  // taken away again, and the purge ends as when they could not be created.
  const STWaveFormat pcm = STWaveFormat::Pcm16Mono44100();
  STVolHdr header;
  header.Volume = LastVolume;
  header.Format = pcm;
  header.Created = STDateTime::Now();
  uint8_t headerImage[STVolHdr::kSize];
  header.Encode(headerImage);
  bool whole = vastel_io::WriteWhole(wdb, headerImage, sizeof headerImage);

  SetFilePointer(idx, 0, nullptr, FILE_BEGIN);
  SetEndOfFile(idx);

  int64_t length = vastel_io::Length(wdb);
  whole = whole && length == STVolHdr::kSize;
  int32_t position = static_cast<int32_t>(length);

  STBcHr block;
  block.RecordNumber = RecordNumber;
  block.Time = stamp;
  block.Format = pcm;
  block.Tail = 0;
  uint8_t blockImage[STBcHr::kSize];
  block.Encode(blockImage);
  whole = whole && vastel_io::WriteWhole(wdb, blockImage, sizeof blockImage);
  // Written out to the disk, or not written: a fresh volume of zeros after a
  // power cut would read as damaged.
  whole = whole && FlushFileBuffers(wdb);
  CloseHandle(wdb);

  STIdxEntry entry;
  entry.RecordNumber = RecordNumber;
  entry.Time = stamp;
  entry.Position = position;
  uint8_t entryImage[STIdxEntry::kSize];
  entry.Encode(entryImage);
  whole = whole && vastel_io::WriteWhole(idx, entryImage, sizeof entryImage);
  whole = whole && FlushFileBuffers(idx);
  CloseHandle(idx);
  if (!whole) {
    DeleteFileA(wdbPath.c_str());
    DeleteFileA(idxPath.c_str());
    throw ErrorClass(CreateFileMessage(wdbPath).c_str(), 204);
  }

  // The entry goes at the end of the .edx, or nowhere: written where the
  // end could not be found, it would cover the entries already there; one
  // that could not be written whole is taken back.
  std::string edxPath = vastel_db::VolumeFilePath(ExtDir, FilePrefix, LastVolume, vastel_db::kEdx);
  HANDLE edx = CreateFileA(edxPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, flags, nullptr);
  if (edx != INVALID_HANDLE_VALUE) {
    STEdxEntry extra;
    extra.RecordNumber = RecordNumber;
    extra.Second = -1;
    extra.Third = 0;
    extra.Fourth = 0;
    uint8_t extraImage[STEdxEntry::kSize];
    extra.Encode(extraImage);
    if (vastel_io::AppendWhole(edx, extraImage, sizeof extraImage)) FlushFileBuffers(edx);
    CloseHandle(edx);
  }

  ++RecordNumber;
}
