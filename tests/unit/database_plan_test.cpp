// What the operator is told a purge will delete, against what it deletes:
// the count before the question is the purge's own range and files, and
// counting changes nothing the purge then does.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "database_fixture.h"
#include "support/temp_dir.h"

using dbtest::ChannelDir;
using testing_support::TempDir;

namespace {

namespace fs = std::filesystem;

struct Fixture {
  const char* what;
  std::function<void(const ChannelDir&)> build;
};

const Fixture kFixtures[] = {
    {"no volume at all", [](const ChannelDir&) {}},
    {"a range whole, of every size",
     [](const ChannelDir& ch) {
       for (int v = 3; v <= 7; ++v) ch.Volume(v, 22 * v, 3000 + v, 16 * v, 700 + v);
     }},
    {"holes, Ext files alone, names out of the range",
     [](const ChannelDir& ch) {
       ch.Volume(3);
       ch.Volume(9);
       dbtest::PutSized(ch.Vol(5, ".edb"), 10);         // in the range, Ext only: goes
       dbtest::PutSized(ch.Vol(12, ".edx"), 11);        // above it, Ext only: stays
       dbtest::PutSized(ch.Vol(1, ".edb"), 12);         // below it: stays
       dbtest::PutSized(ch.dir / "Ch0Vol6.bak", 13);    // another extension: stays
       dbtest::PutSized(ch.dir / "Ch0Vol07.idx", 14);   // not the name of volume 7: stays
       fs::create_directories(ch.dir / "Ch0Vol4.wdb");  // a directory: stays
     }},
    {"names in other letter case",
     [](const ChannelDir& ch) {
       dbtest::PutSized(ch.dir / "Ch0Vol3.idx", 100);
       dbtest::PutSized(ch.dir / "Ch0VOL5.IDX", 200);
       dbtest::PutSized(ch.dir / "Ch0vol5.Wdb", 300);
       dbtest::PutSized(ch.dir / "Ext" / "ch0VOL4.EDB", 400);
     }},
    {"another channel's files in the same directories",
     [](const ChannelDir& ch) {
       ch.Volume(2);
       ch.Volume(4);
       dbtest::PutSized(ch.dir / "Ch01Vol3.idx", 50);
       dbtest::PutSized(ch.dir / "Ext" / "Ch01Vol3.edb", 60);
     }},
};

// The regular files under root and their lengths.
std::map<std::string, uintmax_t> Files(const fs::path& root) {
  std::map<std::string, uintmax_t> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[entry.path().lexically_relative(root).generic_string()] = entry.file_size();
  }
  return files;
}

TEST(PurgeCount, IsWhatThePurgeDeletes) {
  for (const Fixture& f : kFixtures) {
    TempDir root;
    ChannelDir ch(root.Path(), "Ch0");
    f.build(ch);
    auto channel = ch.Make();
    int64_t files = -1, bytes = -1;
    channel->CountPurge(&files, &bytes);
    const auto before = Files(root.Path());
    channel->Purge();
    const auto after = Files(root.Path());
    int64_t gone = 0, freed = 0;
    for (const auto& [name, length] : before) {
      if (after.count(name)) continue;
      gone += 1;
      freed += static_cast<int64_t>(length);
    }
    EXPECT_EQ(files, gone) << f.what;
    EXPECT_EQ(bytes, freed) << f.what;
  }
}

TEST(PurgeCount, ChangesNothingThePurgeDoes) {
  for (const Fixture& f : kFixtures) {
    std::map<std::string, std::string> disk[2];
    for (int counted = 0; counted < 2; ++counted) {
      TempDir root;
      ChannelDir ch(root.Path(), "Ch0");
      f.build(ch);
      auto channel = ch.Make();
      if (counted) {
        const auto before = dbtest::Snapshot(root.Path());
        int64_t files = 0, bytes = 0;
        channel->CountPurge(&files, &bytes);
        channel->CountPurge(&files, &bytes);
        EXPECT_EQ(dbtest::Snapshot(root.Path()), before) << f.what;
      }
      channel->Purge();
      disk[counted] = dbtest::WithoutTimes(dbtest::Snapshot(root.Path()));
    }
    EXPECT_EQ(disk[0], disk[1]) << f.what;
  }
}

}  // namespace
