// An endpoint's volume on the sound server's scale, as the endpoint volume
// interface shows it in scalars from 0.0 to 1.0.
//
// CLornic's level, 0 to 65535, reaches the endpoint as the float
// nearest level / 65535 and comes back as the scalar times 65535, cut to a
// whole number. Here a level is the server's volume itself, except that
// 65535, the top of the scale, is 100 % (the server's norm, 65536): 32768
// is exactly half of the norm, a volume pactl sets reads as that volume,
// and every level set comes back as it was. The scalar read back is the
// float nearest the level's quotient, or the next float up where that one
// falls short of the level when multiplied back. Volumes above 100 % read
// as the top of the scale.
#pragma once

#include <cmath>
#include <cstdint>

namespace lornic_linux {
namespace levels {

const uint32_t kTop = 65535;  // CLornic's level at 100 %

inline uint32_t VolumeOfLevel(uint32_t level, uint32_t norm) {
  return static_cast<uint32_t>(static_cast<uint64_t>(level) * norm / kTop);
}

inline uint32_t LevelOfVolume(uint32_t volume, uint32_t norm) {
  uint64_t level = (static_cast<uint64_t>(volume) * kTop + norm - 1) / norm;
  return level > kTop ? kTop : static_cast<uint32_t>(level);
}

// False for a scalar that is no level (NaN, below 0.0, above 1.0).
inline bool LevelOfScalar(float scalar, uint32_t* level) {
  if (std::isnan(scalar) || scalar < 0.0f || scalar > 1.0f) return false;
  *level = static_cast<uint32_t>(std::lround(static_cast<double>(scalar) * kTop));
  return true;
}

inline float ScalarOfLevel(uint32_t level) {
  float scalar = static_cast<float>(static_cast<double>(level) / kTop);
  while (static_cast<double>(scalar) * kTop < level) scalar = std::nextafter(scalar, 2.0f);
  return scalar;
}

}  // namespace levels
}  // namespace lornic_linux
