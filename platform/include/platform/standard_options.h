// --help and --version, which every program on Linux answers as GNU programs
// do. On Windows the programs keep the command line they have always had
// (Vastel.exe takes no arguments at all), so nothing is answered there.
#pragma once

#include <string>

namespace platform {

struct ProgramDescription {
  const char* name;     // as it is run: "vastel"
  const char* product;  // what it belongs to: "Velmora"
  const char* version;  // its version block's version: "3.60"
  // The whole text of --help but its last lines (where to report bugs),
  // ASCII, beginning with "Usage: " and ending in a newline.
  const char* help;
  // False for a program that takes no arguments: any argument but the
  // options is refused, so a mistyped option never starts the program.
  // True for one whose arguments may look like options (a password may be
  // "-h"): the options are taken only as the one argument.
  bool takesArguments;
};

// Answers "--help" and "-h" (the help on standard output) and "--version"
// as GNU programs do: for a program that takes no arguments wherever they
// stand (the first of them answers, and a long option may be shortened to
// what names it alone, "--vers"), for one that does only as the one
// argument. Refuses the arguments of a program that takes none, saying
// which and where to look ("Try 'vastel --help' for more information.").
// Returns the exit status the program ends with now (0 answered, 1
// standard output could not be written, 2 an argument refused), or -1 when
// the program goes on to its work.
int AnswerStandardOptions(int argc, char** argv, const ProgramDescription& program);

// The help: the program's text, then where to report bugs. Returns the exit
// status, 0, or 1 where standard output could not be written.
int ShowHelp(const ProgramDescription& program);

// The version, the copyright and the terms, as GNU programs give them.
// Returns the exit status as ShowHelp does.
int ShowVersion(const ProgramDescription& program);

// After a command line the program cannot take: "Try 'NAME --help' for more
// information." on standard error (nothing on Windows, where no --help is
// answered).
void SuggestHelp(const ProgramDescription& program);

// An argument as it may be shown back in a message (POSIX): control
// characters as ^X or ?, so that what was typed never acts on the terminal.
std::string ShownArgument(const std::string& argument);

// The description of a program written against WinMain, given by the
// program itself: main() of the POSIX build answers with it before it calls
// WinMain.
const ProgramDescription& WinMainProgram();

}  // namespace platform
