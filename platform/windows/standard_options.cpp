// The Windows programs keep their command line as it always was: Vastel.exe
// takes none, and securinf_writer.exe reads its three arguments alone.
#include "platform/standard_options.h"

namespace platform {

int AnswerStandardOptions(int, char**, const ProgramDescription&) { return -1; }

void SuggestHelp(const ProgramDescription&) {}

}  // namespace platform
