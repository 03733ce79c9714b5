#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

// A valid UTF-8 text is read as characters (its Cyrillic letters hold bytes
// of the C1 range); any other text byte by byte, as an 8-bit character set
// would show it.
std::string ShownArgument(const std::string& text) {
  std::string out;
  bool utf8 = true;
  for (size_t i = 0; i < text.size() && utf8;) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    utf8 = length > 0 && i + length <= text.size() && (length != 2 || c >= 0xC2);
    for (size_t k = 1; utf8 && k < length; ++k) utf8 = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    i += length;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      out += '^';
      out += static_cast<char>(c ^ 0x40);
    } else if (utf8 && c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      out += '?';  // U+0080 to U+009F
      ++i;
    } else if (!utf8 && c >= 0x80 && c < 0xA0) {
      out += '?';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {

int Refuse(const ProgramDescription& program, const std::string& problem) {
  std::fprintf(stderr, "%s: %s\n", program.name, problem.c_str());
  SuggestHelp(program);
  return 2;
}

// A program that takes no arguments: getopt_long reads the options as GNU
// programs do (anywhere on the line, long ones shortened, "--" ending
// them), and whatever is left over is refused.
int AnswerAnywhere(int argc, char** argv, const ProgramDescription& program) {
  static const option kOptions[] = {
      {"help", no_argument, nullptr, 'h'}, {"version", no_argument, nullptr, 'V'}, {nullptr, 0, nullptr, 0}};
  // getopt_long reorders what it is given: a copy keeps argv as it came.
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);
  opterr = 0;  // its messages name argv[0], a path; ours name the program
  optind = 0;  // from the start, also when asked a second time
  for (;;) {
    int c = getopt_long(argc, args.data(), "h", kOptions, nullptr);
    if (c == -1) break;
    if (c == 'h') return ShowHelp(program);
    if (c == 'V') return ShowVersion(program);
    // What getopt_long refused: a short option (it names the letter), or
    // the word it has just passed (an unknown long option, or one of ours
    // given a value).
    std::string word = ShownArgument(args[optind - 1]);
    if (optopt == 'h' || optopt == 'V') {
      return Refuse(program, "option '" + word.substr(0, word.find('=')) + "' doesn't allow an argument");
    }
    if (optopt != 0) return Refuse(program, "invalid option -- '" + ShownArgument(std::string(1, static_cast<char>(optopt))) + "'");
    return Refuse(program, "unrecognized option '" + word + "'");
  }
  if (optind < argc) return Refuse(program, "extra operand '" + ShownArgument(args[optind]) + "'");
  return -1;
}

}  // namespace

int ShowHelp(const ProgramDescription& program) {
  std::fputs(program.help, stdout);
  std::printf("\nReport bugs to: %s\n", VELMORA_BUG_ADDRESS);
  return Flushed(program.name);
}

int ShowVersion(const ProgramDescription& program) {
  std::printf("%s (%s) %s\nCopyright (C) %s\n%s\n", program.name, program.product, program.version,
              VELMORA_COPYRIGHT, VELMORA_TERMS);
  return Flushed(program.name);
}

void SuggestHelp(const ProgramDescription& program) {
  std::fprintf(stderr, "Try '%s --help' for more information.\n", program.name);
}

int AnswerStandardOptions(int argc, char** argv, const ProgramDescription& program) {
  if (!program.takesArguments) return AnswerAnywhere(argc, argv, program);
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    return ShowHelp(program);
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return ShowVersion(program);
  return -1;
}

}  // namespace platform
