// The run-time conversions with 32-bit semantics, held to the C library's
// own: where the magnitude fits in 32 bits, Strtoul32 gives what strtoul
// gives (its low 32 bits where long is wider) and stops where it stops.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "platform/crt32.h"

namespace {

TEST(Strtoul32, FollowsTheLibrarysStrtoulInBase10) {
  const char* const texts[] = {"5",   "-5",  "+5",  " \t\n5", "- 5",   "+ 7", "--5",        "-+5",
                               "+-5", "",    "   ", "abc",    "12abc", "-0",  "4294967295", "-4294967295",
                               "007", "5 6", "-12", "+",      "-",     "0x1A"};
  for (const char* text : texts) {
    char* libraryEnd = nullptr;
    char* ownEnd = nullptr;
    uint32_t library = static_cast<uint32_t>(std::strtoul(text, &libraryEnd, 10));
    EXPECT_EQ(platform::Strtoul32(text, &ownEnd, 10), library) << "\"" << text << "\"";
    EXPECT_EQ(ownEnd - text, libraryEnd - text) << "\"" << text << "\"";
  }
}

TEST(Strtoul32, FollowsTheLibrarysStrtoulInBases0And16) {
  const char* const texts[] = {"0x1A", "-0x1A", "- 0x5", "+0x", "0x", "-a", "a", "ff", "-ff", "0X7fffffff",
                               "017",  "-017",  "09",    "0",   "-",  "+ a", "g", "0xg", "0xffffffff"};
  for (int base : {0, 16}) {
    for (const char* text : texts) {
      char* libraryEnd = nullptr;
      char* ownEnd = nullptr;
      uint32_t library = static_cast<uint32_t>(std::strtoul(text, &libraryEnd, base));
      EXPECT_EQ(platform::Strtoul32(text, &ownEnd, base), library) << "\"" << text << "\" base " << base;
      EXPECT_EQ(ownEnd - text, libraryEnd - text) << "\"" << text << "\" base " << base;
    }
  }
}

TEST(Strtoul32, MagnitudesBeyond32BitsGiveTheLargestValue) {
  for (const char* text : {"4294967296", "99999999999", "-4294967296", "-99999999999999999999999"}) {
    EXPECT_EQ(platform::Strtoul32(text, nullptr, 10), UINT32_MAX) << text;
  }
}

}  // namespace
