// main() for programs written against WinMain.
//
// Boxes and dialogs go to the terminal, unless VELMORA_UI_SCRIPT names a
// script of actions (one a line, UTF-8: "box OK", "click 1", ...); then they
// are answered from it, and each box and action is written to the file
// VELMORA_UI_TRANSCRIPT names, as the scenario tests expect.
//
// For the anomaly tests of the whole program:
//   VELMORA_ANOMALY       fail:N, short:N, diskfull:N or kill:N, the plan of
//                         platform/fault.h for this run
//   VELMORA_CALL_JOURNAL  every platform call of the run, one a line
//   VELMORA_OPEN_REPORT   what is still open when the program has ended

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "platform/fault.h"
#include "platform/frontend.h"
#include "platform/standard_options.h"

namespace {

std::deque<std::string> ReadScript(const char* path) {
  std::deque<std::string> actions;
  FILE* file = std::fopen(path, "r");
  if (!file) {
    std::fprintf(stderr, "cannot read the UI script %s\n", path);
    std::exit(2);
  }
  char line[4096];
  while (std::fgets(line, sizeof line, file)) {
    std::string action = line;
    while (!action.empty() && (action.back() == '\n' || action.back() == '\r')) action.pop_back();
    if (action.empty() || action[0] == '#') continue;
    actions.push_back(platform::ui::Utf8ToCp1251(action));
  }
  std::fclose(file);
  return actions;
}

// The plan of VELMORA_ANOMALY; a plan not understood stops the run, so a
// mistyped test never passes for one that ran its plan.
void PlanFromEnvironment() {
  const char* plan = std::getenv("VELMORA_ANOMALY");
  if (!plan || !*plan) return;
  static const struct {
    const char* name;
    platform::fault::Anomaly anomaly;
  } kPlans[] = {{"fail:", platform::fault::Anomaly::Fail},
                {"short:", platform::fault::Anomaly::Short},
                {"diskfull:", platform::fault::Anomaly::DiskFull},
                {"kill:", platform::fault::Anomaly::Kill}};
  for (const auto& known : kPlans) {
    size_t length = std::strlen(known.name);
    if (std::strncmp(plan, known.name, length) != 0) continue;
    char* end = nullptr;
    long n = std::strtol(plan + length, &end, 10);
    if (n > 0 && *end == '\0') {
      platform::fault::PlanAnomaly(known.anomaly, n);
      return;
    }
  }
  std::fprintf(stderr, "VELMORA_ANOMALY not understood: %s\n", plan);
  std::exit(2);
}

// A file a test asked for and cannot have: the run would check nothing.
FILE* OpenForTest(const char* variable, const char* path, const char* mode) {
  FILE* file = std::fopen(path, mode);
  if (!file) {
    std::fprintf(stderr, "%s: cannot write %s\n", variable, path);
    std::exit(2);
  }
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  // --help and --version before anything of the run; the description says
  // whether the program takes other arguments.
  int answered = platform::AnswerStandardOptions(argc, argv, platform::WinMainProgram());
  if (answered >= 0) return answered;
  PlanFromEnvironment();
  FILE* journal = nullptr;
  if (const char* path = std::getenv("VELMORA_CALL_JOURNAL")) {
    journal = OpenForTest("VELMORA_CALL_JOURNAL", path, "w");
    platform::fault::JournalTo(journal);
  }

  std::string commandLine;
  for (int i = 1; i < argc; ++i) commandLine += (i > 1 ? " " : "") + std::string(argv[i]);

  platform::ui::ScriptedFrontEnd scripted;
  FILE* transcript = nullptr;
  if (const char* script = std::getenv("VELMORA_UI_SCRIPT")) {
    scripted = platform::ui::ScriptedFrontEnd(ReadScript(script));
    if (const char* path = std::getenv("VELMORA_UI_TRANSCRIPT")) {
      transcript = OpenForTest("VELMORA_UI_TRANSCRIPT", path, "wb");
      scripted.SetTranscript(transcript);
    }
    platform::ui::SetCurrent(&scripted);
  }
  int result = WinMain(GetModuleHandleA(nullptr), nullptr, &commandLine[0], 1);
  platform::ui::SetCurrent(nullptr);
  if (transcript) std::fclose(transcript);
  platform::fault::JournalTo(nullptr);
  if (journal) std::fclose(journal);
  if (const char* path = std::getenv("VELMORA_OPEN_REPORT")) {
    if (FILE* report = std::fopen(path, "w")) {
      platform::fault::WriteOpenReport(report);
      std::fclose(report);
    }
  }
  return result;
}
