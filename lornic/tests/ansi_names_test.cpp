// Endpoint names reach callers in the ANSI code page through
// WideCharToMultiByte(CP_ACP, 0, ...): a character the code page has not
// becomes its best fit, or '?'. The same table runs against Windows' own
// conversion (wine_audio_test under Wine, whose ANSI code page is 1251)
// and against the Linux platform layer's (lornic_tests), so that both
// targets name a device alike. The expectations are Wine 8's answers.

#include <gtest/gtest.h>

#include <string>

#include "lornic/Lornic.h"
#include "platform/audio.h"

namespace {

TEST(AnsiNames, NamesGetWindowsBestFit) {
  struct Case {
    const char16_t* text;
    const char* ansi;
  } cases[] = {
      {u"Café", "Cafe"},
      {u"ÀàñüĆ", "AanuC"},
      {u"Łódź", "Lodz"},
      {u"Студия №1", "\xD1\xF2\xF3\xE4\xE8\xFF \xB9"
                     "1"},                // in the code page
      {u"€‚", "\x88\x82"},               // in the code page, from its upper half
      {u"─│┌", "-\xA6-"},                // box drawing
      {u"Ｍｉｃ！", "Mic!"},               // full-width forms
      {u"√∙", "v\x95"},                  // mathematical signs
      {u"\u0098", "\x98"},               // the byte without a character
      {u"日ß", "??"},                    // no fit
      {u"\U0001F3A4", "??"},             // beyond 16 bits: each half of the pair
      {u"\xD800x\xDC00", "?x?"},         // halves of a pair on their own
  };
  for (const Case& c : cases) {
    char buffer[64];
    int written = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(c.text), -1, buffer, sizeof buffer, nullptr,
                                      nullptr);
    EXPECT_EQ(written, static_cast<int>(std::string(c.ansi).size()) + 1) << c.ansi;
    EXPECT_EQ(std::string(buffer), c.ansi);
  }
}

}  // namespace
