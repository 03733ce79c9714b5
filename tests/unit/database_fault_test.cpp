// The database's error paths and guarantees that need the POSIX platform
// layer's seams: fault injection (failures real files can't give as root),
// the settable clock (exact time stamps), call counts (cost), and sparse
// files of several gigabytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/error_class.h"
#include "database_fixture.h"
#include "platform/clock.h"
#include "platform/fault.h"
#include "support/temp_dir.h"

using dbtest::ChannelDir;
using dbtest::I32At;
using testing_support::TempDir;

namespace {

namespace fs = std::filesystem;
using Walk = CSaverZaglushka::VolumeWalk;

class DatabaseFaults : public ::testing::Test {
 protected:
  void SetUp() override { platform::fault::Reset(); }
  void TearDown() override {
    platform::fault::Reset();
    platform::clock::UseSystemTime();
  }
};

int32_t PurgeCode(CSaverZaglushka& channel, Walk walk = Walk::ListedNumbers) {
  try {
    channel.Purge(walk);
  } catch (const ErrorClass& e) {
    return e.Code;
  }
  return 0;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}
using Strings = std::vector<std::string>;

// Volumes 3 and 4 of 2 KB + 1 KB each, a reserve file of 1000 bytes.
void Build(const ChannelDir& ch) {
  ch.Volume(3, 0, 2048, 0, 1024);
  ch.Volume(4, 0, 2048, 0, 1024);
  dbtest::PutSized(ch.Reserve(0), 1000);
}

TEST_F(DatabaseFaults, AFailingReadGives207AndLeavesTheChannelInformAsItWas) {
  TempDir root;
  ChannelDir ch(root.Path(), "Ch0");
  Build(ch);
  platform::fault::FailOnPath("ReadFile", "ChannelInform.Chd");
  auto channel = ch.Make();
  EXPECT_EQ(PurgeCode(*channel), 207);
  EXPECT_EQ(Names(ch.dir), (Strings{"ChannelInform.Chd", "Ext", "reserv"}));
  EXPECT_EQ(Names(ch.dir / "Ext"), Strings{});
  EXPECT_EQ(dbtest::Get(ch.dir / "ChannelInform.Chd"), dbtest::InformImage(5, 7, 1234));
  EXPECT_EQ(fs::file_size(ch.Reserve(0)), 1000u);
  // The handle was closed on the way out: the file can be opened exclusively.
  HANDLE h = CreateFileA((ch.dir / "ChannelInform.Chd").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST_F(DatabaseFaults, AShortWriteGives208) {
  TempDir root;
  ChannelDir ch(root.Path(), "Ch0");
  Build(ch);
  platform::fault::FailOnPath("WriteFile", "ChannelInform.Chd", ERROR_DISK_FULL);
  auto channel = ch.Make();
  const ErrorClass e = dbtest::PurgeError(*channel);
  EXPECT_EQ(e.Code, 208);
  EXPECT_STREQ(e.Text,
               "Ошибка записи в ChannelInform.Chd. Очистка БД проведена с ошибками, необходимо "
               "переиндексировать БД запуском программы Velmora");
  EXPECT_EQ(Names(ch.dir), (Strings{"ChannelInform.Chd", "Ext", "reserv"}));
  EXPECT_EQ(fs::file_size(ch.Reserve(0)), 1000u);
}

TEST_F(DatabaseFaults, ReadErrorTextIs207s) {
  TempDir root;
  ChannelDir ch(root.Path(), "Ch0");
  platform::fault::FailNthCall("ReadFile", 1);
  const ErrorClass e = dbtest::PurgeError(*ch.Make());
  EXPECT_EQ(e.Code, 207);
  EXPECT_STREQ(e.Text,
               "Ошибка чтения ChannelInform.Chd. Очистка БД проведена с ошибками, необходимо "
               "переиндексировать БД запуском программы Velmora");
}

TEST_F(DatabaseFaults, ListErrorTextIs205sAndSaysNothingWasDeleted) {
  TempDir root;
  ChannelDir ch(root.Path(), "Ch0");
  Build(ch);
  platform::fault::FailOnPath("FindNextFileA", "Ch0", ERROR_NETWORK_BUSY);
  const ErrorClass e = dbtest::PurgeError(*ch.Make());
  EXPECT_EQ(e.Code, 205);
  EXPECT_EQ(std::string(e.Text), "Ошибка чтения каталога " + dbtest::Configured(ch.dir) + ". Записи канала не удалены");
}

TEST_F(DatabaseFaults, AnIndexThatCannotBeCreatedGives204NamingTheDataFile) {
  TempDir root;
  ChannelDir ch(root.Path(), "Ch0");
  Build(ch);
  platform::fault::FailOnPath("CreateFileA", "Ch0Vol5.idx");
  auto channel = ch.Make();
  const ErrorClass e = dbtest::PurgeError(*channel);
  EXPECT_EQ(e.Code, 204);
  EXPECT_EQ(std::string(e.Text), "Ошибка создания файла " + dbtest::Configured(ch.dir) + "Ch0Vol5.wdb");
  // Old volumes gone, the information file already rewritten for 5, the
  // fresh .wdb empty, no .idx, no .edx, the reserve unchanged.
  EXPECT_EQ(Names(ch.dir), (Strings{"Ch0Vol5.wdb", "ChannelInform.Chd", "Ext", "reserv"}));
  EXPECT_EQ(fs::file_size(ch.Vol(5, ".wdb")), 0u);
  EXPECT_EQ(Names(ch.dir / "Ext"), Strings{});
  std::string inform = dbtest::Get(ch.dir / "ChannelInform.Chd");
  EXPECT_EQ(I32At(inform, 6), 1);
  EXPECT_EQ(I32At(inform, 10), 5);
  EXPECT_EQ(I32At(inform, 14), 100);
  EXPECT_EQ(fs::file_size(ch.Reserve(0)), 1000u);
}

TEST_F(DatabaseFaults, VolumeFilesAreDeletedNumberByNumberIdxWdbEdxEdb) {
  // Failing the n-th deletion leaves exactly the n-th file of that order.
  std::vector<std::string> order;
  for (int v = 3; v <= 5; ++v) {
    for (const char* ext : {".idx", ".wdb", ".edx", ".edb"}) {
      order.push_back(std::string(ext == std::string(".edx") || ext == std::string(".edb") ? "Ext/" : "") + "Ch0Vol" +
                      std::to_string(v) + ext);
    }
  }
  for (Walk walk : {Walk::EveryNumber, Walk::ListedNumbers}) {
    for (size_t n = 1; n <= order.size(); ++n) {
      TempDir root;
      ChannelDir ch(root.Path(), "Ch0");
      for (int v = 3; v <= 5; ++v) ch.Volume(v);
      platform::fault::Reset();
      platform::fault::FailNthCall("DeleteFileA", static_cast<int>(n));
      EXPECT_EQ(PurgeCode(*ch.Make(), walk), 0);
      for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(fs::exists(ch.dir / order[i]), i + 1 == n) << order[i] << " with deletion " << n << " failing";
      }
    }
  }
}

TEST_F(DatabaseFaults, TheFreshVolumeCarriesTheClocksTimes) {
  TempDir root;
  ChannelDir ch(root.Path(), "Ch0");
  ch.Volume(7);
  SYSTEMTIME t = {2027, 3, 2, 14, 23, 59, 58, 765};
  platform::clock::SetLocalTime(t);
  ch.Make()->Purge();
  const STDateTime stamp{2027, 3, 14, 23, 59, 58, 765};
  uint8_t image[14];
  stamp.Encode(image);
  std::string time(reinterpret_cast<char*>(image), sizeof image);

  std::string wdb = dbtest::Get(ch.Vol(8, ".wdb"));
  std::string idx = dbtest::Get(ch.Vol(8, ".idx"));
  std::string inform = dbtest::Get(ch.dir / "ChannelInform.Chd");
  EXPECT_EQ(wdb.substr(42, 14), time);  // created
  EXPECT_EQ(wdb.substr(64, 14), time);  // the block's stamp
  EXPECT_EQ(idx.substr(4, 14), time);
  EXPECT_EQ(inform.substr(50, 14), time);
  EXPECT_EQ(inform.substr(64, 14), time);
  // Every other byte of the fresh volume, as the layout gives it.
  STVolHdr h;
  h.Volume = 8;
  h.Format = STWaveFormat::Pcm16Mono44100();
  h.Created = stamp;
  STBcHr b;
  b.RecordNumber = 100;
  b.Time = stamp;
  b.Format = STWaveFormat::Pcm16Mono44100();
  uint8_t expected[114];
  h.Encode(expected);
  b.Encode(expected + 56);
  EXPECT_EQ(wdb, std::string(reinterpret_cast<char*>(expected), sizeof expected));
}

TEST_F(DatabaseFaults, BothWalksLeaveTheSameBytesToTheLast) {
  SYSTEMTIME t = {2027, 3, 2, 14, 23, 59, 58, 765};
  platform::clock::SetLocalTime(t);
  std::map<std::string, std::string> disk[2];
  int i = 0;
  for (Walk walk : {Walk::EveryNumber, Walk::ListedNumbers}) {
    TempDir root;
    ChannelDir ch(root.Path(), "Ch0");
    ch.Volume(3, 100, 5000, 16, 0);
    ch.Volume(40, 100, 7000, 16, 9000);
    dbtest::PutSized(ch.Vol(12, ".edb"), 4000);
    dbtest::PutSized(ch.Vol(41, ".edx"), 4000);
    dbtest::PutSized(ch.dir / "Ch0VolX.idx", 2000);
    dbtest::PutSized(ch.Reserve(1), 300);
    EXPECT_EQ(PurgeCode(*ch.Make(), walk), 0);
    EXPECT_EQ(PurgeCode(*ch.Make(), walk), 0);
    disk[i++] = dbtest::Snapshot(root.Path());
  }
  EXPECT_EQ(disk[0], disk[1]);
}

TEST_F(DatabaseFaults, TheCostFollowsTheFilesPresentNotTheRange) {
  for (Walk walk : {Walk::EveryNumber, Walk::ListedNumbers}) {
    TempDir root;
    ChannelDir ch(root.Path(), "Ch0");
    ch.Volume(3);
    ch.Volume(1002);
    auto channel = ch.Make();
    platform::fault::Reset();
    EXPECT_EQ(PurgeCode(*channel, walk), 0);
    int deletions = platform::fault::CallCount("DeleteFileA");
    int opens = platform::fault::CallCount("CreateFileA");
    if (walk == Walk::EveryNumber) {
      EXPECT_EQ(deletions, 1000 * 4);
      EXPECT_GT(opens, 1000 * 4);
    } else {
      EXPECT_EQ(deletions, 2 * 4);
      // 8 measured before, the information file, 3 fresh files, 4 measured
      // after, 1 reserve file, and the 3 directories written out at the end.
      EXPECT_EQ(opens, 8 + 1 + 3 + 4 + 1 + 3);
      // 2 directories and 4 reserve listings, each listed until two
      // listings agree.
      EXPECT_EQ(platform::fault::CallCount("FindFirstFileA"), 2 * (2 + 4));
    }
    EXPECT_EQ(Names(ch.dir), (Strings{"Ch0Vol1003.idx", "Ch0Vol1003.wdb", "ChannelInform.Chd", "Ext", "reserv"}));
  }
}

size_t OpenDescriptors() {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

TEST_F(DatabaseFaults, APurgeLeavesNoDescriptorOpen) {
  // Thousands of opens per purge: every handle closed must free its
  // descriptor, or a large channel runs out of them.
  TempDir root;
  ChannelDir ch(root.Path(), "Ch0");
  for (int v = 1; v <= 50; ++v) ch.Volume(v, 10, 10, 10, 10);
  auto channel = ch.Make();
  size_t before = OpenDescriptors();
  EXPECT_EQ(PurgeCode(*channel, Walk::ListedNumbers), 0);
  EXPECT_EQ(PurgeCode(*channel, Walk::EveryNumber), 0);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(DatabaseFaults, DeletionGivesTheSameAnswersWithAndWithoutOpenFiles) {
  // DeleteFileA takes one unlink while no file of the process is open, and
  // checks the sharing rules otherwise: the answers must not differ.
  TempDir root;
  ChannelDir ch(root.Path(), "Ch0");
  dbtest::PutSized(ch.dir / "other.bin", 1);
  for (bool holding : {false, true}) {
    HANDLE other = INVALID_HANDLE_VALUE;
    if (holding) {
      other = CreateFileA((ch.dir / "other.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                          nullptr);
      ASSERT_NE(other, INVALID_HANDLE_VALUE);
    }
    dbtest::PutSized(ch.Vol(1, ".idx"), 1);
    EXPECT_TRUE(DeleteFileA(ch.Vol(1, ".idx").c_str())) << holding;
    EXPECT_FALSE(fs::exists(ch.Vol(1, ".idx")));
    EXPECT_FALSE(DeleteFileA(ch.Vol(1, ".idx").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << holding;
    EXPECT_FALSE(DeleteFileA((ch.dir / "nowhere" / "x.idx").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND) << holding;
    EXPECT_FALSE(DeleteFileA((ch.dir / "Ext").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << holding;
    EXPECT_TRUE(fs::is_directory(ch.dir / "Ext"));
    if (holding) {
      EXPECT_FALSE(DeleteFileA((ch.dir / "other.bin").c_str()));
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
      CloseHandle(other);
    }
  }
}

// Where the channel directory's names carry every number of the range, Ext
// is not read: the walk over the numbers listed is the walk over every
// number already. Where a number is missing from them, Ext is read, for an
// .edx or .edb of that number.
TEST_F(DatabaseFaults, ExtIsReadOnlyWhereTheChannelsNamesLeaveANumberOut) {
  for (bool hole : {false, true}) {
    TempDir root;
    ChannelDir ch(root.Path(), "Ch0");
    for (int v = 3; v <= 6; ++v) {
      if (hole && v == 5) continue;
      dbtest::PutSized(ch.Vol(v, ".idx"), 10);
    }
    dbtest::PutSized(ch.Vol(5, ".edb"), 10);
    std::string journal = (root.Path() / "journal").string();
    FILE* out = std::fopen(journal.c_str(), "w");
    ASSERT_NE(out, nullptr);
    platform::fault::JournalTo(out);
    EXPECT_EQ(PurgeCode(*ch.Make()), 0);
    platform::fault::JournalTo(nullptr);
    std::fclose(out);
    int extListings = 0;
    std::ifstream in(journal);
    for (std::string line; std::getline(in, line);) {
      if (line.find("\tFindFirstFileA\t") != std::string::npos && line.find("/Ext/") != std::string::npos) ++extListings;
    }
    EXPECT_EQ(extListings, hole ? 2 : 0) << hole;
    // Either way volume 5's .edb went with the range.
    EXPECT_FALSE(fs::exists(ch.Vol(5, ".edb"))) << hole;
  }
}

// An Ext that is a file holds no names: its listing is whole and empty
// (Windows calls it an invalid name), not one that may have left names
// out, and a range of two thousand numbers with two volumes in it is walked
// by the numbers listed (a fuzzer's range of a thousand million numbers
// took hours walked by every number).
TEST_F(DatabaseFaults, AFileNamedExtIsAnEmptyListing) {
  TempDir root;
  ChannelDir ch(root.Path(), "Ch0");
  fs::remove_all(ch.dir / "Ext");
  dbtest::PutSized(ch.dir / "Ext", 5);
  dbtest::PutSized(ch.Vol(1000, ".idx"), 10);
  dbtest::PutSized(ch.Vol(3000, ".wdb"), 10);
  EXPECT_EQ(PurgeCode(*ch.Make()), 0);
  EXPECT_EQ(platform::fault::CallCount("DeleteFileA"), 2 * 4);
  EXPECT_TRUE(fs::exists(ch.Vol(3001, ".wdb")));
}

TEST_F(DatabaseFaults, AnIncompleteListingFallsBackToEveryNumber) {
  // The Ext listing breaks off. Once, it is outvoted by the listings after
  // it, and the walk goes over the numbers listed; every time, the walk over
  // listed numbers could miss Ch0Vol6.edb, so it walks every number instead.
  // A listing cut short looks whole: the second one, cut short, is no more
  // to be taken than the first (it disagrees with the one before it), in
  // Ext as in the channel directory. (The channel directory's two listings
  // take FindNextFileA calls 1 to 4, Ext's first one 5 and 6.)
  struct Break {
    const char* what;
    void (*arm)();
    int deletions;
  };
  const Break breaks[] = {
      {"FindNextFileA fails once", [] { platform::fault::FailNthCall("FindNextFileA", 5, ERROR_ACCESS_DENIED); },
       4 * 4},
      {"FindNextFileA ends early once", [] { platform::fault::FailNthCall("FindNextFileA", 5); }, 4 * 4},
      {"the second Ext listing ends early", [] { platform::fault::FailNthCall("FindNextFileA", 7); }, 4 * 4},
      {"the second channel listing ends early", [] { platform::fault::FailNthCall("FindNextFileA", 3); }, 4 * 4},
      {"FindFirstFileA refused",
       [] { platform::fault::FailOnPath("FindFirstFileA", "Ext/Ch0Vol*.*", ERROR_ACCESS_DENIED); }, 7 * 4},
  };
  for (const Break& b : breaks) {
    TempDir root;
    ChannelDir ch(root.Path(), "Ch0");
    dbtest::PutSized(ch.Vol(3, ".idx"), 10);
    dbtest::PutSized(ch.Vol(9, ".idx"), 10);
    dbtest::PutSized(ch.Vol(5, ".edb"), 10);
    dbtest::PutSized(ch.Vol(6, ".edb"), 10);
    platform::fault::Reset();
    b.arm();
    EXPECT_EQ(PurgeCode(*ch.Make()), 0) << b.what;
    EXPECT_EQ(Names(ch.dir / "Ext"), Strings{"Ch0Vol10.edx"}) << b.what;
    EXPECT_EQ(platform::fault::CallCount("DeleteFileA"), b.deletions) << b.what;
  }
}

// A channel directory that refuses to be listed (an invalid name to the
// search) names no place to purge, and the purge ends at its channel
// information file (206). But where that file opens all the same, the
// directory is there and its recordings were not seen: the purge would
// keep them, describe a fresh volume beside them and write that volume over
// one of them. Nothing of such a channel is touched (205).
TEST_F(DatabaseFaults, AChannelDirectoryReachedButNotListedIsLeftAsItIs) {
  for (bool inform : {true, false}) {
    SCOPED_TRACE(inform);
    TempDir root;
    ChannelDir ch(root.Path(), "Ch0", 0, inform);
    for (int v = 1; v <= 3; ++v) ch.Volume(v);
    auto before = dbtest::Snapshot(root.Path());
    platform::fault::Reset();
    platform::fault::FailOnPath("FindFirstFileA", "Ch0/Ch0Vol*.*", ERROR_INVALID_NAME);
    EXPECT_EQ(PurgeCode(*ch.Make()), inform ? 205 : 206);
    EXPECT_EQ(dbtest::Snapshot(root.Path()), before);
  }
}

TEST_F(DatabaseFaults, VolumeFilesOf2GiBAndMoreCountWhole) {
  TempDir root;
  ChannelDir ch(root.Path(), "Ch0");
  const uintmax_t GiB = 1u << 30;
  dbtest::PutLength(ch.Vol(3, ".wdb"), 3 * GiB + 512);
  dbtest::PutLength(ch.Vol(3, ".edb"), 4 * GiB - 1);  // low part all ones: a length, not a failure
  dbtest::PutLength(ch.Vol(4, ".wdb"), 5 * GiB);
  auto channel = ch.Make();
  channel->VolumeCount = 2;
  channel->LastVolume = 4;
  int64_t reserve = -1, volumes = -1, total = -1;
  channel->CalcSpace(reserve, volumes, total);
  // 3 GiB + 4 GiB - 1 KB + 5 GiB in whole kilobytes; 512 + 1023 left over.
  EXPECT_EQ(volumes, 3 * 1048576 + (4 * 1048576 - 1) + 5 * 1048576 + 1);
  EXPECT_EQ(total, volumes);
}

// The fresh volume's entry goes at the end of an .edx file of any length:
// a move to the end that the low 32 bits could not express must not leave
// it at the start, over the recorder's first entry.
TEST_F(DatabaseFaults, AnEdxOf4GiBAndMoreGetsTheFreshEntryAtItsEnd) {
  const uintmax_t GiB = uintmax_t{1} << 30;
  for (uintmax_t length : {4 * GiB - 16, 4 * GiB, 4 * GiB + 16 * 1000, 12 * GiB}) {
    SCOPED_TRACE(length);
    TempDir root;
    ChannelDir ch(root.Path(), "Ch0");
    ch.Volume(3);
    STEdxEntry first;
    first.RecordNumber = 4321;
    uint8_t image[STEdxEntry::kSize];
    first.Encode(image);
    dbtest::Put(ch.Vol(4, ".edx"), std::string(reinterpret_cast<char*>(image), sizeof image));
    fs::resize_file(ch.Vol(4, ".edx"), length);

    EXPECT_EQ(PurgeCode(*ch.Make()), 0);
    ASSERT_EQ(fs::file_size(ch.Vol(4, ".edx")), length + 16);
    std::ifstream edx(ch.Vol(4, ".edx"), std::ios::binary);
    uint8_t head[STEdxEntry::kSize], tail[STEdxEntry::kSize];
    edx.read(reinterpret_cast<char*>(head), sizeof head);
    edx.seekg(static_cast<std::streamoff>(length));
    edx.read(reinterpret_cast<char*>(tail), sizeof tail);
    EXPECT_EQ(STEdxEntry::Decode(head).RecordNumber, 4321);
    STEdxEntry fresh = STEdxEntry::Decode(tail);
    EXPECT_EQ(fresh.RecordNumber, 100);
    EXPECT_EQ(fresh.Second, -1);
  }
}

TEST_F(DatabaseFaults, AReserveFileOf4GiBAndMoreIsNeverCut) {
  // Its low 32 bits say 999,999,990: read alone they would have the file
  // "topped up" to exactly 1,000,000,000 bytes, cutting off 4 GiB.
  TempDir root;
  ChannelDir ch(root.Path(), "Ch0");
  const uintmax_t big = (uintmax_t{1} << 32) + 999999990;
  dbtest::PutLength(ch.Reserve(0), big);
  auto channel = ch.Make();
  EXPECT_EQ(channel->GetReserveSize(), static_cast<int64_t>(big));
  EXPECT_EQ(channel->ExtendReserve(static_cast<int64_t>(big) + 100), static_cast<int64_t>(big) + 100);
  EXPECT_EQ(fs::file_size(ch.Reserve(0)), big);
  EXPECT_EQ(fs::file_size(ch.Reserve(1)), 100u);
}

TEST_F(DatabaseFaults, TheHighestReserveFileFirstAndNoOtherOpened) {
  TempDir root;
  ChannelDir ch(root.Path(), "Ch0");
  dbtest::PutLength(ch.Reserve(0), 1000000000);
  dbtest::PutLength(ch.Reserve(1), 999999000);
  auto channel = ch.Make();
  // Were Reserv0.space opened, the call would be counted (and fail).
  platform::fault::Reset();
  platform::fault::FailOnPath("CreateFileA", "reserv/Reserv0.space");
  EXPECT_EQ(channel->ExtendReserve(1999999000 + 3000), 1999999000 + 3000);
  EXPECT_EQ(platform::fault::CallCount("CreateFileA"), 2);  // Reserv1, Reserv2
  EXPECT_EQ(fs::file_size(ch.Reserve(1)), 1000000000u);
  EXPECT_EQ(fs::file_size(ch.Reserve(2)), 2000u);
}

TEST_F(DatabaseFaults, OneFailedAttemptPerExtendReserveCall) {
  {
    // The length query of the highest file fails: that number is passed
    // over, and the next one takes the need.
    TempDir root;
    ChannelDir ch(root.Path(), "Ch0");
    dbtest::PutSized(ch.Reserve(0), 100);
    platform::fault::Reset();
    platform::fault::FailNthCall("GetFileSize", 1);
    EXPECT_EQ(ch.Make()->ExtendReserve(150), 150);
    EXPECT_EQ(fs::file_size(ch.Reserve(0)), 100u);
    EXPECT_EQ(fs::file_size(ch.Reserve(1)), 50u);
  }
  {
    // A second failure ends the growing with the need unmet.
    TempDir root;
    ChannelDir ch(root.Path(), "Ch0");
    dbtest::PutSized(ch.Reserve(0), 100);
    platform::fault::Reset();
    platform::fault::FailOnPath("CreateFileA", "reserv/Reserv0.space");
    platform::fault::FailOnPath("CreateFileA", "reserv/Reserv1.space");
    EXPECT_EQ(ch.Make()->ExtendReserve(150), 100);
    EXPECT_FALSE(fs::exists(ch.Reserve(1)));
    EXPECT_FALSE(fs::exists(ch.Reserve(2)));
  }
  {
    // Lengths the disk does not provide still count as added.
    TempDir root;
    ChannelDir ch(root.Path(), "Ch0");
    platform::fault::Reset();
    platform::fault::FailNthCall("SetEndOfFile", 1, ERROR_DISK_FULL);
    EXPECT_EQ(ch.Make()->ExtendReserve(5000), 5000);
    EXPECT_EQ(fs::file_size(ch.Reserve(0)), 0u);
  }
}

TEST_F(DatabaseFaults, ReserveGrowthAllocatesForReal) {
  TempDir root;
  ChannelDir ch(root.Path(), "Ch0");
  EXPECT_EQ(ch.Make()->ExtendReserve(64 << 20), 64 << 20);
  struct stat st;
  ASSERT_EQ(stat(ch.Reserve(0).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 64 << 20);
  EXPECT_GE(static_cast<int64_t>(st.st_blocks) * 512, int64_t{64} << 20);
}

}  // namespace

// ---- A call that goes wrong part-way through a purge ---------------------------
// Each case makes one call misbehave the way it can on Windows and says
// what the purge must do: go on to the same end, or stop with an error
// before it harms a recording, the information file or the reserve.

using platform::fault::Anomaly;

// The information file after: as it was, rewritten for the fresh volume,
// or written in part (the recorder's own bytes kept either way).
enum class Inform { Kept, Rewritten, InPart };
// The .edx of volume 5 after: the recorder's entry, followed by the fresh
// volume's, or the recorder's alone. The entry goes there whole or not at all.
enum class Edx { Entry, None };

struct Mishap {
  const char* what;
  void (*arm)();
  int32_t code;
  // What the channel must look like after; the information file's bytes
  // and the reserve are checked by the table's loop.
  Strings names;
  Strings ext;
  Inform inform;
  Edx edx;
  bool reserveGrows;  // by the space the purge frees
};

TEST_F(DatabaseFaults, ACallGoingWrongNeverHarmsWhatThePurgeKeeps) {
  const std::string edx5(16, 'e');  // an entry of volume 5 the recorder wrote, outside the range 3..4
  const Strings purged{"Ch0Vol5.idx", "Ch0Vol5.wdb", "ChannelInform.Chd", "Ext", "reserv"};
  const Strings noFresh{"ChannelInform.Chd", "Ext", "reserv"};  // the volumes gone, no fresh one
  const Strings ext5{"Ch0Vol5.edx"};
  const Strings untouched{"Ch0Vol3.idx",       "Ch0Vol3.wdb", "Ch0Vol4.idx", "Ch0Vol4.wdb",
                          "ChannelInform.Chd", "Ext",         "reserv"};
  const Strings untouchedExt{"Ch0Vol3.edb", "Ch0Vol3.edx", "Ch0Vol4.edb", "Ch0Vol4.edx", "Ch0Vol5.edx"};
  const Mishap mishaps[] = {
      {"nothing goes wrong", [] {}, 0, purged, ext5, Inform::Rewritten, Edx::Entry, true},
      // A listing that ends early once is outvoted by the two after it:
      // nothing stays behind, and the fresh volume takes no recording's
      // number.
      {"the volume listing ends early once", [] { platform::fault::FailNthCall("FindNextFileA", 2); }, 0, purged, ext5,
       Inform::Rewritten, Edx::Entry, true},
      {"the volume listing breaks off once",
       [] { platform::fault::FailNthCall("FindFirstFileA", 1, ERROR_PATH_NOT_FOUND); }, 0, purged, ext5,
       Inform::Rewritten, Edx::Entry, true},
      // A directory that never reads the same twice: nothing is deleted.
      {"the channel directory cannot be listed",
       [] { platform::fault::FailOnPath("FindNextFileA", "Ch0", ERROR_NETWORK_BUSY); }, 205, untouched, untouchedExt,
       Inform::Kept, Edx::None, false},
      // The record is written at the start or not at all.
      {"the information file's pointer cannot be moved back",
       [] { platform::fault::FailOnPath("SetFilePointer", "ChannelInform.Chd"); }, 208, noFresh, ext5, Inform::Kept,
       Edx::None, false},
      // Short transfers are carried on to the whole record.
      {"the information file reads in halves",
       [] { platform::fault::AnomalyOnPath("ReadFile", "ChannelInform.Chd", Anomaly::Short); }, 0, purged, ext5,
       Inform::Rewritten, Edx::Entry, true},
      {"the information file writes in halves",
       [] { platform::fault::AnomalyOnPath("WriteFile", "ChannelInform.Chd", Anomaly::Short); }, 0, purged, ext5,
       Inform::Rewritten, Edx::Entry, true},
      {"the information file meets a full disk",
       [] { platform::fault::AnomalyOnPath("WriteFile", "ChannelInform.Chd", Anomaly::DiskFull); }, 208, noFresh, ext5,
       Inform::InPart, Edx::None, false},
      // A fresh volume that cannot be written whole is taken away again.
      {"the fresh volume meets a full disk",
       [] { platform::fault::AnomalyOnPath("WriteFile", "Ch0Vol5.wdb", Anomaly::DiskFull); }, 204, noFresh, ext5,
       Inform::Rewritten, Edx::None, false},
      {"the fresh volume's index fails to write", [] { platform::fault::FailOnPath("WriteFile", "Ch0Vol5.idx"); }, 204,
       noFresh, ext5, Inform::Rewritten, Edx::None, false},
      {"the fresh volume's length cannot be read", [] { platform::fault::FailOnPath("GetFileSize", "Ch0Vol5.wdb"); },
       204, noFresh, ext5, Inform::Rewritten, Edx::None, false},
      {"the fresh volume writes in halves",
       [] { platform::fault::AnomalyOnPath("WriteFile", "Ch0Vol5.wdb", Anomaly::Short); }, 0, purged, ext5,
       Inform::Rewritten, Edx::Entry, true},
      // The .edx entry goes at its end or nowhere.
      {"the .edx end cannot be found", [] { platform::fault::FailOnPath("SetFilePointer", "Ch0Vol5.edx"); }, 0, purged,
       ext5, Inform::Rewritten, Edx::None, true},
      {"the .edx meets a full disk",
       [] { platform::fault::AnomalyOnPath("WriteFile", "Ch0Vol5.edx", Anomaly::DiskFull); }, 0, purged, ext5,
       Inform::Rewritten, Edx::None, true},
      // The reserve keeps its length where the pointer could not be moved,
      // and is not grown from a listing that cannot be trusted.
      {"the reserve file's pointer cannot be moved",
       [] { platform::fault::FailOnPath("SetFilePointer", "Reserv1.space"); }, 0, purged, ext5, Inform::Rewritten,
       Edx::Entry, false},
      {"the reserve cannot be listed",
       [] { platform::fault::FailOnPath("FindNextFileA", "reserv", ERROR_NETWORK_BUSY); }, 0, purged, ext5,
       Inform::Rewritten, Edx::Entry, false},
      // What the purge reports done is on the disk: a record or a fresh
      // volume that cannot be written out counts as not written.
      {"the information file cannot be written out",
       [] { platform::fault::FailOnPath("FlushFileBuffers", "ChannelInform.Chd", ERROR_WRITE_FAULT); }, 208, noFresh,
       ext5, Inform::Rewritten, Edx::None, false},
      {"the fresh volume cannot be written out",
       [] { platform::fault::FailOnPath("FlushFileBuffers", "Ch0Vol5.wdb", ERROR_WRITE_FAULT); }, 204, noFresh, ext5,
       Inform::Rewritten, Edx::None, false},
      {"the fresh volume's index cannot be written out",
       [] { platform::fault::FailOnPath("FlushFileBuffers", "Ch0Vol5.idx", ERROR_WRITE_FAULT); }, 204, noFresh, ext5,
       Inform::Rewritten, Edx::None, false},
      // The .edx entry, the reserve's lengths and the directories are
      // written out where the file system can; where it cannot, the purge
      // goes on as for a length the disk did not give.
      {"the .edx cannot be written out",
       [] { platform::fault::FailOnPath("FlushFileBuffers", "Ch0Vol5.edx", ERROR_WRITE_FAULT); }, 0, purged, ext5,
       Inform::Rewritten, Edx::Entry, true},
      {"the reserve cannot be written out",
       [] { platform::fault::FailOnPath("FlushFileBuffers", "Reserv1.space", ERROR_WRITE_FAULT); }, 0, purged, ext5,
       Inform::Rewritten, Edx::Entry, true},
      {"the channel's directories cannot be written out",
       [] {
         for (const char* directory : {"Ch0", "Ext", "reserv"}) {
           platform::fault::FailOnPath("FlushFileBuffers", directory, ERROR_INVALID_FUNCTION);
         }
       },
       0, purged, ext5, Inform::Rewritten, Edx::Entry, true},
  };
  auto fixture = [&](ChannelDir& ch) {
    ch.Volume(3, 0, 2048, 0, 1024);
    ch.Volume(4, 0, 2048, 0, 1024);
    dbtest::Put(ch.Vol(5, ".edx"), edx5);
    dbtest::PutSized(ch.Reserve(0), 1000);
    dbtest::PutSized(ch.Reserve(1), 500);
  };
  // Volumes 3 and 4 hold 3 KB each and the fresh volume counts 0 KB: the
  // purge frees 6 KB, and the highest-numbered reserve file takes them.
  const uint64_t grown = 500 + 6 * 1024;
  for (const Mishap& m : mishaps) {
    SCOPED_TRACE(m.what);
    TempDir root;
    ChannelDir ch(root.Path(), "Ch0");
    fixture(ch);
    const std::string inform = dbtest::Get(ch.dir / "ChannelInform.Chd");
    auto channel = ch.Make();
    platform::fault::Reset();
    m.arm();
    EXPECT_EQ(PurgeCode(*channel), m.code) << m.what;
    platform::fault::Reset();
    EXPECT_EQ(Names(ch.dir), m.names) << m.what;
    EXPECT_EQ(Names(ch.dir / "Ext"), m.ext) << m.what;
    std::string after = dbtest::Get(ch.dir / "ChannelInform.Chd");
    ASSERT_EQ(after.size(), 78u) << m.what;
    if (m.inform == Inform::Kept) {
      EXPECT_EQ(after, inform) << m.what;
    } else {
      EXPECT_EQ(after.substr(0, 6), inform.substr(0, 6)) << m.what;
      EXPECT_EQ(after.substr(18, 32), inform.substr(18, 32)) << m.what;
    }
    if (m.inform == Inform::Rewritten) {
      EXPECT_EQ(I32At(after, 6), 1) << m.what;
      EXPECT_EQ(I32At(after, 10), 5) << m.what;
    }
    std::string edx = dbtest::Get(ch.Vol(5, ".edx"));
    if (m.edx == Edx::Entry) {
      EXPECT_EQ(edx.size(), 32u) << m.what;
      EXPECT_EQ(edx.substr(0, 16), edx5) << m.what;
      EXPECT_EQ(I32At(edx, 16), 100) << m.what;
    } else {
      EXPECT_EQ(edx, edx5) << m.what;
    }
    // Grown by the space freed, or as it was: never shorter, never more.
    EXPECT_EQ(fs::file_size(ch.Reserve(0)), 1000u) << m.what;
    EXPECT_EQ(fs::file_size(ch.Reserve(1)), m.reserveGrows ? grown : 500u) << m.what;
  }
}
