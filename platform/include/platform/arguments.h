// A console tool's command-line arguments as Windows-1251 text, the
// character set of everything the recorder suite stores. They are taken as
// the system hands them over: on Windows as the UTF-16 command line, so the
// ANSI code page plays no part; elsewhere as bytes in the character set of
// the locale (LC_ALL, LC_CTYPE, LANG), where the C and POSIX locales, which
// name no character set beyond ASCII, count as UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct ArgumentProblem {
  // The argument, 1 for the first after the program's name.
  int index = 0;
  // The character Windows-1251 lacks, or U+FFFD where the argument's bytes
  // are no text in `charset`.
  uint32_t character = 0;
  // The character set the arguments were read in.
  std::string charset;
};

// argv[1] to argv[argc - 1] in Windows-1251: true, or false with the first
// argument that holds a character the code page lacks (nothing replaced, no
// character guessed).
bool ArgumentsIn1251(int argc, char** argv, std::vector<std::string>* arguments, ArgumentProblem* problem);

// The half both targets share: argument i (1 to argc - 1) as `utf8Of` gives
// it in UTF-8, false where its bytes are no text; no `utf8Of` at all when
// nothing can be read for sure.
bool ArgumentsFromUtf8(int argc, const std::function<bool(int, std::string*)>& utf8Of,
                       std::vector<std::string>* arguments, ArgumentProblem* problem);

}  // namespace platform
