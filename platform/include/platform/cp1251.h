// Windows-1251, the program's character set, and the encodings around it:
// UTF-8 for terminals and scripts, UTF-16 for the compiled resources.
// Shared by both targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {
namespace ui {

std::string Cp1251ToUtf8(const std::string& text);
std::string Utf8ToCp1251(const std::string& text);
// One code point (up to U+10FFFF) appended as UTF-8.
void AppendUtf8(std::string& out, uint32_t codePoint);
// UTF-8 to Windows-1251 with nothing replaced: false when a character is
// not in the code page, with that character in `missing` (U+FFFD for bytes
// that are not UTF-8); `out` then holds what came before it.
bool Cp1251FromUtf8Exactly(const std::string& text, std::string* out, uint32_t* missing);
// UTF-16 (resource texts) to Windows-1251; a character outside the code
// page becomes '?'.
std::string Cp1251FromUtf16(const std::u16string& text);
// The Unicode character of one Windows-1251 byte.
uint32_t UnicodeFromCp1251(unsigned char byte);
// The Windows-1251 byte of a character, or -1 when the code page has none.
int Cp1251FromUnicode(uint32_t codePoint);
// The byte Windows (Wine, measured) puts for a character the code page has
// not, its best fit: 'A' for 'À', '-' for '─'; -1 where there is none.
int Cp1251BestFit(uint32_t codePoint);
// UTF-16 to Windows-1251 as WideCharToMultiByte makes it (no flags): each
// character its byte, else its best fit, else '?'; a character beyond 16
// bits gives a '?' for each half of its pair.
std::string Cp1251FromUtf16BestFit(const char16_t* text, size_t units);
// Windows-1251 text as UTF-8 for a terminal, each control character (C0,
// DEL) shown as ^X and each C1 control as M-^X (as cat -v shows them), so
// that a name can never move the cursor, clear the screen or retitle the
// terminal.
std::string ShownAsUtf8(const std::string& text);

}  // namespace ui
}  // namespace platform
