#include "charset.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/cp1251.h"

namespace platform {
namespace ui {
namespace charset {

namespace {

// Whether the character set of the current LC_CTYPE can show the dialogs'
// Cyrillic.
bool ShowsCyrillic() {
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  return std::wcrtomb(bytes, L'\x0434', &state) != static_cast<size_t>(-1);
}

// The locale's character set where it can show Cyrillic, else "". The
// program's own LC_CTYPE is put back afterwards (setlocale, not newlocale:
// glibc's newlocale keeps a copy of LOCPATH it never frees).
std::string CyrillicCharset() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = current ? current : "C";
  std::string charset;
  if (std::setlocale(LC_CTYPE, "") && ShowsCyrillic()) charset = nl_langinfo(CODESET);
  std::setlocale(LC_CTYPE, saved.c_str());
  return charset;
}

const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

// A converter, or one for UTF-8 where iconv does not know the set (as for a
// locale that names none).
iconv_t Open(const std::string& terminal, bool out) {
  iconv_t cd = out ? iconv_open(terminal.c_str(), "WCHAR_T") : iconv_open("WCHAR_T", terminal.c_str());
  if (cd == kNone) cd = out ? iconv_open("UTF-8", "WCHAR_T") : iconv_open("WCHAR_T", "UTF-8");
  return cd;
}

}  // namespace

std::string OfTerminal() {
  std::string charset = CyrillicCharset();
  return charset.empty() ? "UTF-8" : charset;
}

bool UseForCurses() {
  if (!CyrillicCharset().empty()) return std::setlocale(LC_CTYPE, "") != nullptr;
  return std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
}

Converter::Converter() {
  const std::string terminal = OfTerminal();
  out_ = Open(terminal, true);
  in_ = Open(terminal, false);
}

Converter::~Converter() {
  if (static_cast<iconv_t>(out_) != kNone) iconv_close(static_cast<iconv_t>(out_));
  if (static_cast<iconv_t>(in_) != kNone) iconv_close(static_cast<iconv_t>(in_));
}

bool Converter::Out(unsigned char character, std::string* bytes) {
  bytes->clear();
  wchar_t wide = static_cast<wchar_t>(UnicodeFromCp1251(character));
  if (IsControl(static_cast<unsigned long>(wide))) return false;
  iconv_t cd = static_cast<iconv_t>(out_);
  if (cd == kNone) {
    if (wide >= 0x80) return false;
    bytes->push_back(static_cast<char>(wide));
    return true;
  }
  char out[32];
  char* in = reinterpret_cast<char*>(&wide);
  size_t inLeft = sizeof wide;
  char* to = out;
  size_t outLeft = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // Each character whole, back in the set's first state after it.
  if (iconv(cd, &in, &inLeft, &to, &outLeft) == static_cast<size_t>(-1) ||
      iconv(cd, nullptr, nullptr, &to, &outLeft) == static_cast<size_t>(-1)) {
    return false;
  }
  bytes->assign(out, to);
  return !bytes->empty() && !IsC1(bytes->data(), bytes->size());
}

std::string Converter::In(const std::string& bytes) {
  std::vector<wchar_t> wide;
  iconv_t cd = static_cast<iconv_t>(in_);
  if (cd == kNone) {
    for (unsigned char byte : bytes) {
      if (byte < 0x80) wide.push_back(byte);
    }
  } else {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    while (inLeft > 0) {
      wchar_t buffer[64];
      char* to = reinterpret_cast<char*>(buffer);
      size_t outLeft = sizeof buffer;
      const size_t done = iconv(cd, &in, &inLeft, &to, &outLeft);
      const int error = errno;
      wide.insert(wide.end(), buffer, reinterpret_cast<wchar_t*>(to));
      if (done != static_cast<size_t>(-1) || error == E2BIG) continue;
      // No character starts here (EILSEQ), or the bytes end inside one
      // (EINVAL): this byte alone goes, the rest is read afresh.
      ++in;
      --inLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  std::string text;
  text.reserve(wide.size());
  for (wchar_t c : wide) {
    const int byte = Cp1251FromUnicode(static_cast<uint32_t>(c));
    text.push_back(byte < 0 ? '?' : static_cast<char>(byte));
  }
  return text;
}

}  // namespace charset
}  // namespace ui
}  // namespace platform
