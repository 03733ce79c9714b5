// The character set the terminal front ends speak, and the one rule both
// keep for it.
//
// Both forms speak the locale's character set (LC_ALL, LC_CTYPE, LANG):
// UTF-8, KOI8-R, Windows-1251 or any other that can show the dialogs'
// Cyrillic. A locale that cannot (C, POSIX, one that is not installed) gets
// UTF-8, which is nearly always what the terminal behind it speaks.
//
// No character is written as a control: besides C0 and DEL, a terminal in
// an 8-bit character set takes the bytes 0x80-0x9F for the C1 controls
// (0x9B is CSI, 0x9D OSC), and a UTF-8 terminal U+0080-U+009F. A character
// the set can only write as such a byte (in Windows-1251 '›', 'ќ', 'њ', in
// KOI8-R the line drawing, '°', '·') is shown by a stand-in instead.
#pragma once

#include <cstddef>
#include <string>

namespace platform {
namespace ui {
namespace charset {

// The character set (iconv's name for it) the terminal is spoken to in.
// The program's own locale is left as it is.
std::string OfTerminal();
// Sets the program's LC_CTYPE to the locale whose character set that is,
// for curses; false when there is none to be had.
bool UseForCurses();

// Whether the bytes a character is written as would reach a terminal as a
// C1 control: one byte 0x80-0x9F.
inline bool IsC1(const char* bytes, size_t length) {
  return length == 1 && static_cast<unsigned char>(bytes[0]) >= 0x80 && static_cast<unsigned char>(bytes[0]) <= 0x9F;
}
// Whether a character is a control: C0, DEL or C1.
inline bool IsControl(unsigned long character) { return character < 0x20 || (character >= 0x7F && character <= 0x9F); }

// Windows-1251 text and the terminal's bytes, both ways, in the character
// set OfTerminal() names.
class Converter {
 public:
  Converter();
  ~Converter();
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // One Windows-1251 character (not a control) as the terminal's bytes;
  // false where the set lacks it or has it only as a C1 byte.
  bool Out(unsigned char character, std::string* bytes);
  // The terminal's bytes as Windows-1251: a byte that starts no character
  // of the set, or a character cut short, is dropped alone and what follows
  // is read afresh; a character Windows-1251 lacks becomes '?'.
  std::string In(const std::string& bytes);

 private:
  void* out_;  // iconv: Windows-1251 to the terminal's set
  void* in_;   // iconv: the terminal's set to UCS-4
};

}  // namespace charset
}  // namespace ui
}  // namespace platform
