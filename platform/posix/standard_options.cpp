#include <cstdio>
#include <cstring>

#include "platform/standard_options.h"

namespace platform {

namespace {

// What was printed must have reached its reader (a closed pipe, a full
// disk): a --help that wrote nothing is no success.
int Flushed(const char* name) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  std::fprintf(stderr, "%s: standard output could not be written\n", name);
  return 1;
}

}  // namespace

int AnswerStandardOptions(int argc, char** argv, const ProgramDescription& program) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(program.help, stdout);
    return Flushed(program.name);
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s (%s) %s\n", program.name, program.product, program.version);
    return Flushed(program.name);
  }
  if (argc > 1 && !program.takesArguments) {
    std::fprintf(stderr, "%s: unknown argument \"%s\" (it takes none but --help and --version)\n", program.name,
                 argv[1]);
    return 2;
  }
  return -1;
}

}  // namespace platform
