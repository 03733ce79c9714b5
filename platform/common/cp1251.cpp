// Windows-1251 <-> UTF-8. Bytes 0x00-0x7F are ASCII, 0xC0-0xFF the Cyrillic
// letters А-я in order; the table below covers 0x80-0xBF, as
// MultiByteToWideChar gives them under Wine (the tests hold it to that
// measurement). The one byte without a letter (0x98) is the control
// character U+0098, both ways, as there; a character outside the code page
// becomes '?', as WideCharToMultiByte's default character.

#include <cstdint>
#include <string>

#include "platform/cp1251.h"

namespace platform {
namespace ui {

namespace {

const uint16_t kHigh[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

}  // namespace

uint32_t UnicodeFromCp1251(unsigned char c) {
  if (c < 0x80) return c;
  if (c >= 0xC0) return 0x0410 + (c - 0xC0);
  return kHigh[c - 0x80];
}

int Cp1251FromUnicode(uint32_t u) {
  if (u < 0x80) return static_cast<int>(u);
  if (u >= 0x0410 && u <= 0x044F) return static_cast<int>(0xC0 + (u - 0x0410));
  for (int i = 0; i < 64; ++i) {
    if (kHigh[i] == u) return 0x80 + i;
  }
  return -1;
}

void AppendUtf8(std::string& out, uint32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

std::string Cp1251ToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (unsigned char c : text) AppendUtf8(out, UnicodeFromCp1251(c));
  return out;
}

std::string Utf8ToCp1251(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t u;
    size_t length;
    if (c < 0x80) {
      u = c, length = 1;
    } else if ((c & 0xE0) == 0xC0) {
      u = c & 0x1F, length = 2;
    } else if ((c & 0xF0) == 0xE0) {
      u = c & 0x0F, length = 3;
    } else if ((c & 0xF8) == 0xF0) {
      u = c & 0x07, length = 4;
    } else {
      out += '?';
      ++i;
      continue;
    }
    if (i + length > text.size()) {
      out += '?';
      break;
    }
    for (size_t k = 1; k < length; ++k) u = (u << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    int b = Cp1251FromUnicode(u);
    out += b < 0 ? '?' : static_cast<char>(b);
    i += length;
  }
  return out;
}

bool Cp1251FromUtf8Exactly(const std::string& text, std::string* out, uint32_t* missing) {
  out->clear();
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    uint32_t u = length == 1 ? c : length == 2 ? c & 0x1Fu : length == 3 ? c & 0x0Fu : c & 0x07u;
    bool valid = length != 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      u = (u << 6) | (next & 0x3Fu);
    }
    // The shortest form only, and no surrogate: anything else is no text.
    static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && u >= kSmallest[length] && u <= 0x10FFFF && !(u >= 0xD800 && u <= 0xDFFF);
    const int byte = valid ? Cp1251FromUnicode(u) : -1;
    if (byte < 0) {
      *missing = valid ? u : 0xFFFD;
      return false;
    }
    *out += static_cast<char>(byte);
    i += length;
  }
  return true;
}

std::string Cp1251FromUtf16(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t u = text[i];
    // A surrogate pair is one character, and none of them is in the code page.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
    int b = Cp1251FromUnicode(u);
    out += b < 0 ? '?' : static_cast<char>(b);
  }
  return out;
}

}  // namespace ui
}  // namespace platform
