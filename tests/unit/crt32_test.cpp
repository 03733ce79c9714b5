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
    EXPECT_EQ(platform::Strtoul32(text, &ownEnd), library) << "\"" << text << "\"";
    EXPECT_EQ(ownEnd - text, libraryEnd - text) << "\"" << text << "\"";
  }
}

TEST(Strtoul32, MagnitudesBeyond32BitsGiveTheLargestValue) {
  for (const char* text : {"4294967296", "99999999999", "-4294967296", "-99999999999999999999999"}) {
    EXPECT_EQ(platform::Strtoul32(text), UINT32_MAX) << text;
  }
}

}  // namespace
