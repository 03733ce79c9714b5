// Where the POSIX build shows its message boxes and dialogs.
//
// The logic calls MessageBoxA and DialogBoxParamA as on Windows; the
// platform layer hands the box, or the dialog's modal loop, to the current
// front end: the full-screen terminal one for people at a terminal, the
// line form where input is not a terminal, or a scripted one that records
// every box and dialog action and answers from a script, for tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/cp1251.h"
#include "platform/purge_report.h"
#include "platform/win32.h"

namespace platform {
namespace ui {

class Dialog;

// What a purge will delete, deletes and has deleted (platform/purge_report.h),
// as the front ends show it.
struct PurgeStatus {
  enum class Stage { kNone, kPlanned, kRunning, kFinished };
  Stage stage = Stage::kNone;
  std::vector<purge_report::Channel> channels;  // the chosen ones
  bool all = false;                             // every channel of the recorder
  int64_t files = 0, bytes = 0;                 // planned
  int64_t filesDone = 0, bytesDone = 0;         // deleted
  double seconds = 0;                           // since the start
  double secondsLeft = -1;                      // an estimate; below 0 while none can be made
};

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // Shows a box and returns the button pressed (IDOK, IDYES, IDNO, ...).
  // Text and caption are Windows-1251 bytes.
  virtual int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) = 0;
  // A dialog's modal loop: shows the dialog and turns input into its
  // actions until it has ended. Returning earlier closes it as Escape would.
  virtual void RunDialog(Dialog& dialog) = 0;
  // A control of an open dialog changed while a handler ran (a purge moves
  // the progress bar): a front end that draws may redraw.
  virtual void DialogChanged(Dialog&) {}
  // What a purge does changed: a front end that shows it may redraw (it is
  // told of every file: it decides how often to show).
  virtual void PurgeChanged(const PurgeStatus&) {}
};

// The front end boxes go to; never null (by default the terminal one when
// standard input and output are a terminal, else the line form).
FrontEnd& Current();
// Replaces the current front end (not owned); null restores the default.
void SetCurrent(FrontEnd* frontEnd);

// Names shared by the front ends and by the transcripts of scenario runs.
std::string ButtonsName(UINT type);           // "OK", "YESNO", ...
std::string IconName(UINT type);              // "warning", "information", ... or "none"
std::string ModalityName(UINT type);          // "task", "system" or "app"
std::string AnswerName(int answer);           // "OK", "YES", "NO", "CANCEL"
int AnswerFromName(const std::string& name);  // inverse; 0 if unknown
int DefaultAnswer(UINT type);                 // what closing the box would give
// The buttons of a box in their order, as answers (IDOK, IDYES, ...).
std::vector<int> BoxButtons(UINT type);
// A button's label as a box shows it on a Russian system (Windows-1251).
std::string ButtonLabel(int answer);

// ---- Actions on a dialog ----------------------------------------------------
// The verbs of test scripts and of the line form, one action a line
// (Windows-1251). The Win32 UI driver knows the same verbs and writes the
// same transcript lines, so one scenario holds both targets to one run.
//
//   dialog CAPTION      the dialog that is up (recorded with its caption)
//   set ID TEXT         a control's text, as automation sets it (the rest
//                       of the line after one blank, blanks included)
//   click ID            a click on a control
//   select ID INDEX     an entry of a combo box's list chosen
//   type TEXT           characters typed into the focused control
//   enter, escape, tab, backtab, space, up, down
//                       keys
//   text ID, enabled ID, checked ID, items ID, selection ID, progress ID,
//   focus               reads
//
// Every action gives one transcript line: "click\t1\tok" or "...\trefused",
// "text\t101\t1-3", "progress\t105\t0\t3\t3", "error\t..." for an action
// that names no control or is not understood.

// True for the verbs that only read.
bool IsReadAction(const std::string& action);
// True for a line that is an action at all.
bool IsDialogAction(const std::string& action);
// Carries out one action on a dialog. Its transcript line (without the line
// end) goes to `record` when the action is taken, before what it sets off
// (the boxes a click opens) happens, so the lines come in the order of the
// run.
void ApplyAction(Dialog& dialog, const std::string& action, const std::function<void(const std::string&)>& record);

// ---- The line form ----------------------------------------------------------
// For input that is not a terminal (a pipe, a script): a box prints caption
// and text and, with a choice, reads the answer as a line ("y", "yes", "д",
// "да" for yes; "n", "no", "н", "нет" for no, in either letter case; end of
// input answers no). A dialog prints its controls and reads actions line by
// line (the verbs above); end of input closes it as Escape does. While a
// password box is up, no line read is shown or repeated as it was typed.
// Both ways the text is in the terminal's character set, as the full-screen
// form speaks it: the locale's where it can show Cyrillic, else UTF-8.
// Windows-1251 text as the line form prints it: in that character set,
// every control character (0x00-0x1F, 0x7F) shown as ^X, and '?' for a
// character the set lacks or has only as a C1 control byte (0x80-0x9F).
std::string ShownInLineForm(const std::string& text);

class LineFrontEnd : public FrontEnd {
 public:
  // Errors (a line it does not understand) go to `errors`.
  LineFrontEnd(FILE* in, FILE* out, FILE* errors = stderr) : in_(in), out_(out), errors_(errors) {}
  int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) override;
  void RunDialog(Dialog& dialog) override;
  void PurgeChanged(const PurgeStatus& status) override;

 private:
  bool ReadLine(std::string* line);
  void PrintDialog(const Dialog& dialog);

  FILE* in_;
  FILE* out_;
  FILE* errors_;
  double lastProgress_ = -1;  // when progress was last printed (seconds since the start)
};

// The lines of the line form that say what a purge will delete, deletes and
// has deleted ("plan: ...", "progress: ...", "deleted: ...").
std::string PurgeLine(const PurgeStatus& status);

// ---- The scripted front end, for tests ---------------------------------------

struct BoxRecord {
  std::string caption;  // Windows-1251
  std::string text;     // Windows-1251
  UINT type = 0;
  bool owned = false;
  std::string owner;                 // the owner's caption; empty without owner
  std::vector<std::string> dialogs;  // captions of the dialogs open meanwhile
  int answer = 0;
};

// Answers boxes and plays dialog actions from a queue ("box OK", "box YES",
// "click 1", ...), recording each box and action. Reads at the head of the
// queue when a box comes up are made while it is up. A box met with no box
// action at the head is recorded with the answer closing it would give, and
// a dialog that outlives the script is closed as Escape closes it, so an
// unexpected turn never hangs a run.
class ScriptedFrontEnd : public FrontEnd {
 public:
  ScriptedFrontEnd() = default;
  explicit ScriptedFrontEnd(std::deque<std::string> actions) : actions_(std::move(actions)) {}
  int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) override;
  void RunDialog(Dialog& dialog) override;

  void Add(const std::string& action) { actions_.push_back(action); }
  const std::vector<BoxRecord>& Boxes() const { return boxes_; }
  const std::vector<std::string>& Lines() const { return lines_; }
  const std::deque<std::string>& Remaining() const { return actions_; }
  // Each box and action, once recorded, is also written here as a line.
  void SetTranscript(FILE* transcript) { transcript_ = transcript; }

 private:
  void Record(const std::string& line);

  std::deque<std::string> actions_;
  std::vector<BoxRecord> boxes_;
  std::vector<std::string> lines_;
  FILE* transcript_ = nullptr;
};

// One transcript line of a box: fields separated by tabs, with tab, CR, LF
// and backslash escaped in the texts; the owner's caption ("-" for none)
// and the open dialogs' captions joined by "|" ("-" for none) follow the
// answer.
std::string TranscriptLine(const BoxRecord& box);

}  // namespace ui
}  // namespace platform
