// The line form: boxes and dialogs as text, answers and actions read line
// by line, for input that is not a terminal (or a terminal that cannot
// address the cursor).
//
// Everything it prints from the recorder's files (captions, names, paths in
// box texts, read results) goes out with its control characters shown as
// ^X, so a file can never move the cursor, clear the screen or retitle the
// terminal: the screen shows what the file holds and nothing else.

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/frontend.h"
#include "platform/transcript.h"
#include "signals.h"

namespace platform {
namespace ui {

namespace {

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Yes and no as a person types them, in English or in Russian (UTF-8).
bool IsYes(const std::string& answer) {
  return answer == "y" || answer == "yes" || answer == "\xD0\xB4" || answer == "\xD0\x94" ||
         answer == "\xD0\xB4\xD0\xB0" || answer == "\xD0\x94\xD0\xB0" || answer == "\xD0\x94\xD0\x90";
}

bool IsNo(const std::string& answer) {
  return answer == "n" || answer == "no" || answer == "\xD0\xBD" || answer == "\xD0\x9D" ||
         answer == "\xD0\xBD\xD0\xB5\xD1\x82" || answer == "\xD0\x9D\xD0\xB5\xD1\x82" ||
         answer == "\xD0\x9D\xD0\x95\xD0\xA2";
}

const char* KindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::Edit: return "edit";
    case ControlKind::PushButton: return "button";
    case ControlKind::RadioButton: return "radio";
    case ControlKind::CheckBox: return "check box";
    case ControlKind::ComboBox: return "list";
    case ControlKind::Progress: return "progress";
    default: return "";
  }
}

// A value beside the form's own separators (" | " between list entries,
// blanks between the fields of a read): quoted, with its quotes and
// backslashes escaped.
std::string Quoted(const std::string& value) {
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The control the action names, if any.
const Control* Target(const Dialog& dialog, const ActionLine& action) {
  if (action.verb == "type") return dialog.focus;
  char* end = nullptr;
  long id = std::strtol(action.id.c_str(), &end, 10);
  if (action.id.empty() || *end != '\0') return nullptr;
  return dialog.Find(static_cast<int>(id));
}

bool HasPasswordBox(const Dialog& dialog) {
  for (const auto& control : dialog.controls) {
    if (control->Password() && control->visible) return true;
  }
  return false;
}

// What a person typed, as it may be shown: the text for a password box
// masked.
std::string ShownAction(const Dialog& dialog, const std::string& action) {
  ActionLine split = SplitAction(action);
  const Control* target = Target(dialog, split);
  if (!target || !target->Password()) return action;
  if (split.verb == "set") return split.verb + " " + split.id + " " + std::string(split.rest.size(), '*');
  if (split.verb == "type") return split.verb + " " + std::string(split.args.size(), '*');
  return action;
}

// A result line of an action (fields separated by TAB, as the transcript
// has them) as the form prints it: the fields apart by blanks, a read's
// texts quoted; a read of a password box gives its masks only.
std::string ShownResult(const Dialog& dialog, const std::string& action, const std::string& result) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = result.find('\t', start);
    fields.push_back(result.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  const std::string& verb = fields[0];
  if (verb == "error") {
    std::string message;
    for (size_t i = 1; i < fields.size(); ++i) message += (i > 1 ? " " : "") + fields[i];
    return "error: " + message;
  }
  const bool texts = verb == "text" || verb == "items";
  const Control* target = Target(dialog, SplitAction(action));
  std::string shown = verb;
  for (size_t i = 1; i < fields.size(); ++i) {
    std::string field = fields[i];
    if (texts && i >= 2) {
      if (verb == "text" && target && target->Password()) field = target->ShownText();
      field = Quoted(field);
    }
    shown += " " + field;
  }
  return shown;
}

// The terminal input comes from, with echo turned off while a line is read
// for a dialog that has a password box: the password is not shown as it is
// typed. The terminal's modes come back after each line, and also when a
// signal ends the program meanwhile.
class NoEcho {
 public:
  NoEcho(FILE* in, bool wanted) : fd_(fileno(in)) {
    on_ = wanted && isatty(fd_) && tcgetattr(fd_, &saved_) == 0 && (saved_.c_lflag & ECHO);
    if (!on_) return;
    signals::Install();
    signals::GiveBackOnSignal(fd_, &saved_, std::string());
    struct termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd_, TCSANOW, &quiet);
    // Ctrl+Z gives the shell its echo; continued, the password is typed
    // unseen again.
    signals::TakeBackOnContinue(&quiet, std::string());
  }
  ~NoEcho() {
    if (!on_) return;
    tcsetattr(fd_, TCSANOW, &saved_);
    signals::TakeBackOnContinue(nullptr, std::string());
    signals::GiveBackOnSignal(-1, nullptr, std::string());
  }
  bool on() const { return on_; }

 private:
  int fd_;
  bool on_ = false;
  struct termios saved_;
};

}  // namespace

std::string ShownInLineForm(const std::string& text) { return ShownAsUtf8(text); }

bool LineFrontEnd::ReadLine(std::string* line) {
  line->clear();
  char chunk[1024];
  // Waiting for a person: the signals that end the program come through.
  signals::Waiting waiting;
  for (;;) {
    errno = 0;
    if (!std::fgets(chunk, sizeof chunk, in_)) {
      // A read a signal interrupted (Ctrl+Z and back) is no end of input.
      if (std::ferror(in_) && errno == EINTR) {
        std::clearerr(in_);
        continue;
      }
      break;
    }
    *line += chunk;
    if (!line->empty() && line->back() == '\n') break;
  }
  if (line->empty()) return false;
  while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
  return true;
}

int LineFrontEnd::ShowMessageBox(HWND, const std::string& text, const std::string& caption, UINT type) {
  std::fprintf(out_, "\n=== %s ===\n%s\n", ShownInLineForm(caption).c_str(), ShownInLineForm(text).c_str());
  if ((type & MB_TYPEMASK) == MB_OK) {
    std::fprintf(out_, "[OK]\n");
    std::fflush(out_);
    return IDOK;
  }
  for (;;) {
    std::fprintf(out_, "[%s] ", (type & MB_TYPEMASK) == MB_YESNO ? "yes/no" : "ok/cancel");
    std::fflush(out_);
    std::string line;
    if (!ReadLine(&line)) {
      // Input ended: the careful answer, as closing the box would give.
      std::fprintf(out_, "\n");
      return DefaultAnswer(type);
    }
    std::string answer = LowerAscii(Trim(line));
    if ((type & MB_TYPEMASK) == MB_YESNO) {
      if (IsYes(answer)) return IDYES;
      if (IsNo(answer)) return IDNO;
    } else {
      if (answer == "ok" || IsYes(answer)) return IDOK;
      if (answer == "cancel" || answer == "c" || IsNo(answer)) return IDCANCEL;
    }
  }
}

void LineFrontEnd::PrintDialog(const Dialog& dialog) {
  std::fprintf(out_, "\n=== %s ===\n", ShownInLineForm(dialog.caption).c_str());
  // Top to bottom and left to right, as a person reads the dialog.
  std::vector<const Control*> shownOrder;
  for (const auto& owned : dialog.controls) shownOrder.push_back(owned.get());
  std::stable_sort(shownOrder.begin(), shownOrder.end(),
                   [](const Control* a, const Control* b) { return a->y != b->y ? a->y < b->y : a->x < b->x; });
  for (const Control* next : shownOrder) {
    const Control& c = *next;
    if (!c.visible || c.kind == ControlKind::Line) continue;
    std::string shown;
    switch (c.kind) {
      case ControlKind::Edit: shown = "[" + c.ShownText() + "]"; break;
      case ControlKind::PushButton: shown = "<" + c.text + ">"; break;
      case ControlKind::RadioButton:
      case ControlKind::CheckBox: shown = std::string(c.check == BST_CHECKED ? "(*) " : "( ) ") + c.text; break;
      case ControlKind::ComboBox:
        for (size_t i = 0; i < c.items.size(); ++i) {
          shown += (i ? " | " : "") + std::string(static_cast<int>(i) == c.selection ? "*" : "") + std::to_string(i) +
                   " " + Quoted(c.items[i]);
        }
        shown = "{" + shown + "}";
        break;
      case ControlKind::Progress:
        shown = std::to_string(c.position - c.rangeLow) + " of " + std::to_string(c.rangeHigh - c.rangeLow);
        break;
      default: shown = c.text; break;
    }
    std::string id = c.id == -1 || c.id == 0xFFFF ? std::string() : std::to_string(c.id);
    std::fprintf(out_, "%5s %-8s %s%s%s\n", id.c_str(), KindName(c.kind), ShownInLineForm(shown).c_str(),
                 c.enabled ? "" : "  (disabled)", dialog.focus == &c ? "  <- focus" : "");
  }
  std::fprintf(out_, "actions: set ID TEXT, click ID, select ID N, type TEXT, enter, escape, tab\n");
  std::fflush(out_);
}

void LineFrontEnd::RunDialog(Dialog& dialog) {
  PrintDialog(dialog);
  bool told = false;
  while (!dialog.ended) {
    std::string line;
    bool read = false;
    {
      NoEcho quiet(in_, HasPasswordBox(dialog));
      if (quiet.on() && !told) std::fprintf(out_, "(what is typed is not shown while a password box is open)\n");
      told = told || quiet.on();
      std::fprintf(out_, "> ");
      std::fflush(out_);
      read = ReadLine(&line);
      // What was typed, as it may be seen, in place of the echo.
      if (quiet.on())
        std::fprintf(out_, "%s", read ? (ShownInLineForm(ShownAction(dialog, Utf8ToCp1251(line))) + "\n").c_str() : "");
    }
    if (!read) {
      std::fprintf(out_, "\n");
      return;  // the host closes the dialog as Escape
    }
    std::string action = Utf8ToCp1251(line);
    if (Trim(action).empty()) continue;
    // Refusals, errors and reads are worth a line; the rest shows in the
    // dialog printed again.
    ApplyAction(dialog, action, [this, &action, &dialog](const std::string& result) {
      bool refused = result.size() > 8 && result.compare(result.size() - 8, 8, "\trefused") == 0;
      if (IsReadAction(action) || refused || result.compare(0, 6, "error\t") == 0) {
        std::fprintf(out_, "%s\n", ShownInLineForm(ShownResult(dialog, action, result)).c_str());
      }
    });
    if (!dialog.ended && !IsReadAction(action)) PrintDialog(dialog);
  }
}

}  // namespace ui
}  // namespace platform
