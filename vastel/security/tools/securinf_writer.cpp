// Writes a security file "SecurInf.cfg" into the current directory, for an
// administrator preparing a machine and for the demo:
//
//   securinf_writer ADMIN_PASSWORD OPERATOR_PASSWORD OPERATOR_MAY_PURGE
//   securinf_writer --help | --version      (on Linux)
//
// Passwords are stored in Windows-1251, the character set the dialogs read
// (at most 15 characters each, empty for none); they are taken in the
// character set the system gives the arguments in (see
// platform/arguments.h), and a password with a character that Windows-1251
// lacks is refused: nobody could type it. The third argument is the
// operator's right to purge, 0 or 1. Every other
// settings word gets its default. The credential store "SecStorage.ini" is
// saved beside the file, as every write of a security file does, with all
// it held before: a store holding values this machine cannot read is not
// overwritten, and then nothing is written.
//
// Exit status: 0 written; 1 not written (bad arguments, the file could not
// be created or written, or the credential store could not be read); 2
// written, but the credential store could not be saved.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/arguments.h"
#include "platform/standard_options.h"
#include "security/secret_ini.h"
#include "security/tools/security_file_writer.h"

namespace {

const char kSecurityFileName[] = "SecurInf.cfg";

// What --help and --version answer on Linux; securinf_writer.exe keeps its
// three arguments alone.
const platform::ProgramDescription kProgram = {
    "securinf_writer", "Velmora", VASTEL_VERSION,
    "Usage: securinf_writer ADMIN_PASSWORD OPERATOR_PASSWORD OPERATOR_MAY_PURGE\n"
    "  or:  securinf_writer OPTION\n"
    "Write the Velmora recorder's security file SecurInf.cfg into the current\n"
    "directory (the recorder's program directory), and save the credential store\n"
    "SecStorage.ini beside it with everything it held.\n"
    "\n"
    "  ADMIN_PASSWORD      the administrator's password, at most 15 characters,\n"
    "                      \"\" for none\n"
    "  OPERATOR_PASSWORD   the operator's password, the same\n"
    "  OPERATOR_MAY_PURGE  1 when the operator may purge the database, else 0\n"
    "\n"
    "The passwords are read in the locale's character set and stored in\n"
    "Windows-1251; one holding a character that Windows-1251 lacks is refused.\n"
    "The credential store's values are protected with the machine key\n"
    "/var/lib/velmora/machine.key, which root and the members of the group\n"
    "velmora may use.\n"
    "\n"
    "The options, each taken only as the one argument:\n"
    "  -h, --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Exit status:\n"
    " 0  written;\n"
    " 1  not written;\n"
    " 2  written, but the credential store could not be saved.\n"
    "\n"
    "Full documentation: the manual page securinf_writer(1) (man securinf_writer).\n",
    true};

int Usage() {
  std::fprintf(stderr, "usage: securinf_writer ADMIN_PASSWORD OPERATOR_PASSWORD OPERATOR_MAY_PURGE(0|1)\n");
  platform::SuggestHelp(kProgram);
  return 1;
}

const char* const kWhat[] = {"", "administrator password", "operator password", "operator's right"};

bool FitsPassword(const std::string& text, const char* what) {
  if (text.size() < static_cast<size_t>(SecretIni::kPasswordSize)) return true;
  std::fprintf(stderr, "securinf_writer: the %s is longer than %d characters; nothing written\n", what,
               SecretIni::kPasswordSize - 1);
  platform::SuggestHelp(kProgram);
  return false;
}

void Refuse(const platform::ArgumentProblem& problem) {
  if (problem.character == 0xFFFD) {
    std::fprintf(stderr,
                 "securinf_writer: the %s is not text in %s, the character set of the arguments; nothing written\n",
                 kWhat[problem.index], problem.charset.c_str());
  } else {
    std::fprintf(stderr,
                 "securinf_writer: the %s holds U+%04X, a character that Windows-1251 does not have and nobody could "
                 "type into the password dialog; nothing written\n",
                 kWhat[problem.index], static_cast<unsigned>(problem.character));
  }
  platform::SuggestHelp(kProgram);
}

}  // namespace

int main(int argc, char** argv) {
  int answered = platform::AnswerStandardOptions(argc, argv, kProgram);
  if (answered >= 0) return answered;
  if (argc != 4) return Usage();
  std::vector<std::string> arguments;
  platform::ArgumentProblem problem;
  if (!platform::ArgumentsIn1251(argc, argv, &arguments, &problem)) {
    Refuse(problem);
    return 1;
  }
  const std::string& admin = arguments[0];
  const std::string& operator_ = arguments[1];
  char* end = nullptr;
  long right = std::strtol(arguments[2].c_str(), &end, 10);
  if (arguments[2].empty() || *end != '\0' || (right != 0 && right != 1)) return Usage();
  if (!FitsPassword(admin, kWhat[1]) || !FitsPassword(operator_, kWhat[2])) return 1;

  switch (WriteSecurityFile(kSecurityFileName, admin.c_str(), operator_.c_str(), static_cast<int32_t>(right))) {
    case SecurityFileWritten::Written: return 0;
    case SecurityFileWritten::NotWritten:
      std::fprintf(stderr, "securinf_writer: %s could not be written\n", kSecurityFileName);
      return 1;
    case SecurityFileWritten::StoreUnreadable:
      std::fprintf(stderr,
                   "securinf_writer: SecStorage.ini holds a user name or password that cannot be read on this "
                   "machine; nothing written\n");
      return 1;
    case SecurityFileWritten::StoreNotSaved:
      std::fprintf(stderr, "securinf_writer: %s written, but the credential store could not be saved\n",
                   kSecurityFileName);
      return 2;
  }
  return 1;
}
