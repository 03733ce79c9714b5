// The arguments come from the UTF-16 command line: the ANSI one has passed
// through the ANSI code page already, where a character the code page lacks
// becomes a look-alike or '?' without a word.
// shellapi.h needs the types windows.h declares first.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/arguments.h"

namespace platform {

bool ArgumentsIn1251(int argc, char**, std::vector<std::string>* arguments, ArgumentProblem* problem) {
  problem->charset = "UTF-16";
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // A command line that splits otherwise than the C run-time split it
  // cannot be matched to the arguments for sure.
  if (!wide || count != argc) {
    if (wide) LocalFree(wide);
    return ArgumentsFromUtf8(argc, nullptr, arguments, problem);
  }
  const bool ok = ArgumentsFromUtf8(
      argc,
      [&](int i, std::string* utf8) {
        // Unpaired surrogates become U+FFFD, which the code page lacks.
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        if (size <= 0) return false;
        utf8->assign(static_cast<size_t>(size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &(*utf8)[0], size, nullptr, nullptr);
        utf8->resize(static_cast<size_t>(size) - 1);
        return true;
      },
      arguments, problem);
  LocalFree(wide);
  return ok;
}

}  // namespace platform
