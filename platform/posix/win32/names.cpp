// Names between the program and the file system, as Wine carries them.
//
// The program spells paths in Windows-1251; Wine gives the file system
// every name in UTF-8, and lists names back in the ANSI code page. A name
// the code page cannot show comes back with the code page's best fit for
// each such character (a Latin letter without its accent, and the few signs
// listed below) and '?' for the rest; a character beyond the 16-bit range
// becomes two '?', one for each half of its UTF-16 pair. Bytes that are not
// UTF-8 become '?' as well: one for each byte that cannot start a
// character, one for a character cut short, and one for a character cut off
// by the name's end together with everything after its first byte.
//
// Letter case is told apart as Wine tells it: each character compared by its
// capital letter, for every alphabet (Latin, Cyrillic with Ё/ё, Ђ/ђ, Ґ/ґ,
// Ѕ/ѕ, Ј/ј and the rest, Greek).

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "internal.h"
#include "platform/cp1251.h"

namespace platform {
namespace posix {

namespace {

// The code page's best fit for a character it has not (platform/cp1251.h),
// or -1.
int BestFit(uint32_t u) { return ui::Cp1251BestFit(u); }

const uint32_t kReplacement = 0xFFFD;

bool Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::u32string DecodeDiskName(const std::string& name) {
  std::u32string out;
  const size_t size = name.size();
  for (size_t i = 0; i < size;) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      out += c;
      ++i;
      continue;
    }
    size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    if (i + length > size) {  // cut off by the end: the rest is one character
      out += kReplacement;
      break;
    }
    // The second byte's range is narrower after some first bytes (no
    // overlong forms, no surrogates, nothing past U+10FFFF).
    const unsigned char second = static_cast<unsigned char>(name[i + 1]);
    unsigned char low = 0x80, high = 0xBF;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
    size_t good = second >= low && second <= high ? 2 : 1;
    while (good > 1 && good < length && Continuation(static_cast<unsigned char>(name[i + good]))) ++good;
    if (good < length) {
      out += kReplacement;
      i += good;
      continue;
    }
    uint32_t u = length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; k < length; ++k) u = (u << 6) | (static_cast<unsigned char>(name[i + k]) & 0x3F);
    out += u;
    i += length;
  }
  return out;
}

std::string DiskName(const std::string& ansi) { return ui::Cp1251ToUtf8(ansi); }

std::string AnsiName(const std::string& disk) {
  std::string out;
  out.reserve(disk.size());
  for (uint32_t u : DecodeDiskName(disk)) {
    int byte = ui::Cp1251FromUnicode(u);
    if (byte < 0) byte = BestFit(u);
    if (byte < 0) {
      out += u > 0xFFFF ? "??" : "?";
      continue;
    }
    out += static_cast<char>(byte);
  }
  return out;
}

uint32_t CapitalOf(uint32_t u) {
  if (u < 0x80) return (u >= 'a' && u <= 'z') ? u - 0x20 : u;
  // The C library's Unicode table, the one Wine's agrees with for every
  // letter of the code page; where no UTF-8 locale is to be had, the
  // Cyrillic pairs are folded by hand.
  static locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (unicode) return static_cast<uint32_t>(towupper_l(static_cast<wint_t>(u), unicode));
  if (u >= 0x0430 && u <= 0x044F) return u - 0x20;
  if (u >= 0x0450 && u <= 0x045F) return u - 0x50;
  if (u == 0x0491) return 0x0490;
  return u;
}

std::u32string FoldedName(const std::string& disk) {
  std::u32string folded = DecodeDiskName(disk);
  for (char32_t& u : folded) u = CapitalOf(u);
  return folded;
}

}  // namespace posix
}  // namespace platform
