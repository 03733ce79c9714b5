// CLornic's levels on the sound server's volume scale (levels.h): every one
// of the 65,536 levels, written as CLornic writes it (the float nearest
// level / 65535) and read back as CLornic reads it (the scalar times 65535,
// cut to a whole number), comes back as it was set.

#include <gtest/gtest.h>

#include <cstdint>

#include "levels.h"

namespace {

using namespace lornic_linux::levels;

const uint32_t kNorm = 65536;  // the server's 100 %

TEST(LinuxLevels, EveryLevelComesBackAsItWasSet) {
  int off = 0;
  for (uint32_t level = 0; level <= 65535; ++level) {
    float written = static_cast<float>(static_cast<double>(level) / 65535.0);
    uint32_t taken = 0;
    ASSERT_TRUE(LevelOfScalar(written, &taken)) << level;
    uint32_t volume = VolumeOfLevel(taken, kNorm);
    float read = ScalarOfLevel(LevelOfVolume(volume, kNorm));
    ASSERT_GE(read, 0.0f);
    ASSERT_LE(read, 1.0f);
    if (static_cast<uint32_t>(static_cast<double>(read) * 65535.0) != level) ++off;
  }
  EXPECT_EQ(off, 0);
}

TEST(LinuxLevels, LevelsAreTheServersVolumes) {
  struct Case {
    uint32_t level, volume;
  } cases[] = {{0, 0}, {1, 1}, {32767, 32767}, {32768, 32768}, {65534, 65534}, {65535, 65536}};
  for (const Case& c : cases) {
    EXPECT_EQ(VolumeOfLevel(c.level, kNorm), c.volume) << c.level;
    EXPECT_EQ(LevelOfVolume(c.volume, kNorm), c.level) << c.volume;
  }
  // Above 100 %: the top of the scale.
  EXPECT_EQ(LevelOfVolume(96194, kNorm), 65535u);
  EXPECT_EQ(LevelOfVolume(65535, kNorm), 65535u);
  uint32_t level = 0;
  EXPECT_FALSE(LevelOfScalar(1.0001f, &level));
  EXPECT_FALSE(LevelOfScalar(-0.0001f, &level));
  EXPECT_FALSE(LevelOfScalar(NAN, &level));
}

}  // namespace
