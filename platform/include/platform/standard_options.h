// --help and --version, which every program on Linux answers. On Windows the
// programs keep the command line they have always had (Vastel.exe takes no
// arguments at all), so nothing is answered there.
#pragma once

namespace platform {

struct ProgramDescription {
  const char* name;     // as it is run: "vastel"
  const char* product;  // what it belongs to: "Velmora"
  const char* version;  // its version block's version: "3.60"
  const char* help;     // the whole text of --help, ASCII, ending in a newline
  // False for a program that takes no arguments: any argument but the two
  // options is refused, so a mistyped option never starts the program.
  bool takesArguments;
};

// Answers "--help" and "-h" (the help on standard output) and "--version"
// when one of them is the only argument, and refuses the arguments of a
// program that takes none. Returns the exit status the program ends with
// now (0 answered, 1 standard output could not be written, 2 an argument
// refused), or -1 when the program goes on to its work.
int AnswerStandardOptions(int argc, char** argv, const ProgramDescription& program);

// The description of a program written against WinMain, given by the
// program itself: main() of the POSIX build answers with it before it calls
// WinMain.
const ProgramDescription& WinMainProgram();

}  // namespace platform
