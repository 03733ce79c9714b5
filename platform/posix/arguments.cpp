// The arguments are bytes in the locale's character set: iconv reads them
// into UTF-8, and the table both targets share takes them on to
// Windows-1251, so that every character maps alike on both.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/arguments.h"

namespace platform {

namespace {

// The locale's character set, as the environment names it; the program's
// own locale is put back afterwards. (setlocale, not newlocale: glibc's
// newlocale keeps a copy of LOCPATH it never frees.)
std::string LocaleCharset() {
  std::string charset;
  const char* current = setlocale(LC_CTYPE, nullptr);
  const std::string saved = current ? current : "C";
  if (setlocale(LC_CTYPE, "")) charset = nl_langinfo(CODESET);
  setlocale(LC_CTYPE, saved.c_str());
  // The C and POSIX locales (also a locale that is not installed) say
  // nothing of bytes beyond ASCII. What sends them there is nearly always a
  // UTF-8 terminal or script; taking such bytes as they are would store
  // UTF-8 where Windows-1251 belongs, and reading them as Windows-1251
  // would be a guess. Bytes that are no UTF-8 are refused instead.
  if (charset.empty() || charset == "ANSI_X3.4-1968" || charset == "ASCII" || charset == "US-ASCII") charset = "UTF-8";
  return charset;
}

// `text` to UTF-8; false where its bytes are no text in the character set.
bool ToUtf8(iconv_t convert, const char* text, std::string* utf8) {
  iconv(convert, nullptr, nullptr, nullptr, nullptr);
  const size_t length = std::strlen(text);
  std::vector<char> out(length * 4 + 16);
  char* in = const_cast<char*>(text);
  size_t inLeft = length;
  char* to = out.data();
  size_t outLeft = out.size();
  if (iconv(convert, &in, &inLeft, &to, &outLeft) == static_cast<size_t>(-1)) return false;
  if (iconv(convert, nullptr, nullptr, &to, &outLeft) == static_cast<size_t>(-1)) return false;
  utf8->assign(out.data(), to);
  return true;
}

}  // namespace

bool ArgumentsIn1251(int argc, char** argv, std::vector<std::string>* arguments, ArgumentProblem* problem) {
  problem->charset = LocaleCharset();
  iconv_t convert = iconv_open("UTF-8", problem->charset.c_str());
  if (convert == reinterpret_cast<iconv_t>(-1)) {
    // A character set iconv does not know: nothing can be read for sure.
    return ArgumentsFromUtf8(argc, nullptr, arguments, problem);
  }
  const bool ok = ArgumentsFromUtf8(
      argc, [&](int i, std::string* utf8) { return ToUtf8(convert, argv[i], utf8); }, arguments, problem);
  iconv_close(convert);
  return ok;
}

}  // namespace platform
