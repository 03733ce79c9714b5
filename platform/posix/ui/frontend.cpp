#include "platform/frontend.h"

#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/dialog.h"
#include "platform/fault.h"
#include "platform/fs_journal.h"
#include "platform/terminal.h"
#include "platform/transcript.h"

namespace platform {
namespace ui {

namespace {

FrontEnd* current = nullptr;

FrontEnd& DefaultFrontEnd() {
  // A person at a terminal gets the full-screen dialogs; anything else (a
  // pipe, a file, a script) the line form.
  static FrontEnd* chosen = [] {
    if (FrontEnd* terminal = TerminalFrontEnd()) return terminal;
    // At a terminal, what was typed for the program and not read is thrown
    // away as it ends: none of it reaches the shell.
    if (isatty(STDIN_FILENO)) std::atexit([] { tcflush(STDIN_FILENO, TCIFLUSH); });
    static LineFrontEnd lines(stdin, stdout);
    return static_cast<FrontEnd*>(&lines);
  }();
  return *chosen;
}

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

FrontEnd& Current() { return current ? *current : DefaultFrontEnd(); }

void SetCurrent(FrontEnd* frontEnd) { current = frontEnd; }

std::string ButtonsName(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OK: return "OK";
    case MB_OKCANCEL: return "OKCANCEL";
    case 3: return "YESNOCANCEL";
    case MB_YESNO: return "YESNO";
    default: return "OTHER";
  }
}

std::string IconName(UINT type) {
  switch (type & MB_ICONMASK) {
    case 0: return "none";
    case MB_ICONHAND: return "error";
    case MB_ICONQUESTION: return "question";
    case MB_ICONWARNING: return "warning";
    case MB_ICONINFORMATION: return "information";
    default: return "other";
  }
}

std::string ModalityName(UINT type) {
  switch (type & MB_MODEMASK) {
    case MB_TASKMODAL: return "task";
    case MB_SYSTEMMODAL: return "system";
    default: return "app";
  }
}

std::string AnswerName(int answer) {
  switch (answer) {
    case IDOK: return "OK";
    case IDCANCEL: return "CANCEL";
    case IDYES: return "YES";
    case IDNO: return "NO";
    default: return "NONE";
  }
}

int AnswerFromName(const std::string& name) {
  for (int answer : {IDOK, IDCANCEL, IDYES, IDNO}) {
    if (AnswerName(answer) == name) return answer;
  }
  return 0;
}

int DefaultAnswer(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OK: return IDOK;
    case MB_YESNO: return IDNO;
    default: return IDCANCEL;
  }
}

std::vector<int> BoxButtons(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case 3: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    default: return {IDOK};
  }
}

std::string ButtonLabel(int answer) {
  switch (answer) {
    case IDYES: return "Да";
    case IDNO: return "Нет";
    case IDCANCEL: return "Отмена";
    default: return "OK";
  }
}

std::string TranscriptLine(const BoxRecord& box) {
  std::string dialogs;
  for (const std::string& caption : box.dialogs) dialogs += (dialogs.empty() ? "" : "|") + caption;
  return "box\t" + EscapeTranscriptField(box.caption) + "\t" + EscapeTranscriptField(box.text) + "\t" +
         ButtonsName(box.type) + "\t" + IconName(box.type) + "\t" + ModalityName(box.type) + "\t" +
         AnswerName(box.answer) + "\t" + (box.owner.empty() ? "-" : EscapeTranscriptField(box.owner)) + "\t" +
         (dialogs.empty() ? "-" : EscapeTranscriptField(dialogs)) + "\n";
}

void ScriptedFrontEnd::Record(const std::string& line) {
  lines_.push_back(line);
  if (transcript_) {
    std::fwrite(line.data(), 1, line.size(), transcript_);
    std::fputc('\n', transcript_);
    std::fflush(transcript_);
  }
}

int ScriptedFrontEnd::ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
  // Reads waiting at the head are made while the box is up, on the dialog
  // it stands over.
  std::vector<Dialog*> open = OpenDialogs();
  while (!actions_.empty() && IsReadAction(actions_.front())) {
    std::string action = actions_.front();
    actions_.pop_front();
    if (open.empty()) {
      Record("error\tno dialog is open");
    } else {
      ApplyAction(*open.back(), action, [this](const std::string& line) { Record(line); });
    }
  }
  BoxRecord box;
  box.caption = caption;
  box.text = text;
  box.type = type;
  box.owned = owner != nullptr;
  box.owner = CaptionOf(owner);
  for (Dialog* dialog : open) box.dialogs.push_back(dialog->caption);
  box.answer = DefaultAnswer(type);
  if (!actions_.empty() && actions_.front().compare(0, 4, "box ") == 0) {
    int answer = AnswerFromName(Trim(actions_.front().substr(4)));
    actions_.pop_front();
    // An answer the box has no button for is recorded as it was asked, so
    // that the comparison with the expected run shows the mistake.
    if (answer) box.answer = answer;
  }
  boxes_.push_back(box);
  std::string line = TranscriptLine(box);
  line.pop_back();
  Record(line);
  return box.answer;
}

void ScriptedFrontEnd::RunDialog(Dialog& dialog) {
  while (!dialog.ended) {
    if (actions_.empty()) {
      Record("close\t" + EscapeTranscriptField(dialog.caption));
      return;  // the host closes the dialog as Escape
    }
    std::string action = actions_.front();
    actions_.pop_front();
    if (action.compare(0, 4, "box ") == 0) {
      Record("error\texpected a box, the dialog " + EscapeTranscriptField(dialog.caption) + " is up");
      continue;
    }
    ApplyAction(dialog, action, [this](const std::string& line) { Record(line); });
  }
}

}  // namespace ui
}  // namespace platform

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  using platform::ui::Dialog;
  // A box the system could not show answers 0.
  uint32_t error = 0;
  if (platform::fault::Pass("MessageBoxA", &error)) {
    SetLastError(error ? error : ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // While the box is up its owner takes no input; a task-modal box without
  // an owner stops input to every window of the program.
  std::vector<Dialog*> disabled;
  if (Dialog* dialog = platform::ui::DialogFromHandle(owner)) {
    disabled.push_back(dialog);
  } else if (owner == nullptr && (type & MB_MODEMASK) == MB_TASKMODAL) {
    disabled = platform::ui::OpenDialogs();
  }
  for (Dialog* dialog : disabled) ++dialog->boxesOver;
  // The crash-state tests tell the states after a box (a success reported)
  // from those before it.
  platform::fsjournal::Mark("MessageBoxA", text);
  // Windows shows "Error" for a null caption.
  int answer = platform::ui::Current().ShowMessageBox(owner, text ? text : "", caption ? caption : "Error", type);
  for (Dialog* dialog : disabled) --dialog->boxesOver;
  return answer;
}

void InitCommonControls(void) {}
