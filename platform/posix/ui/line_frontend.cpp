// The line form: boxes and dialogs as text, answers and actions read line
// by line, for input that is not a terminal (or a terminal that cannot
// address the cursor).
//
// It speaks the terminal's character set both ways, as the full-screen form
// does (charset.h). Everything it prints from the recorder's files
// (captions, names, paths in box texts, read results) goes out with its
// control characters shown as ^X, and a character the set has only as a C1
// control byte as '?', so a file can never move the cursor, clear the
// screen or retitle the terminal: the screen shows what the file holds and
// nothing else.

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "charset.h"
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

// Letters in small case, Latin and Cyrillic (Windows-1251).
std::string Lower(std::string text) {
  for (char& c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0xDF)) c = static_cast<char>(u + 0x20);
  }
  return text;
}

// Yes and no as a person types them, in English or in Russian (Windows-1251,
// small letters).
bool IsYes(const std::string& answer) {
  return answer == "y" || answer == "yes" || answer == "\xE4" || answer == "\xE4\xE0";
}

bool IsNo(const std::string& answer) {
  return answer == "n" || answer == "no" || answer == "\xED" || answer == "\xED\xE5\xF2";
}

// The terminal's character set both ways (charset.h): what the form prints
// and what it reads.
charset::Converter& Terminal() {
  static charset::Converter converter;
  return converter;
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

// What a line typed while a password box is up may show of itself: the
// verb, where it is one of the form's, and an id that names a control of
// the dialog; every other character is a mask. Whatever the line holds (the
// password alone, behind a blank, a verb in other letter case, tabs for
// blanks, the password where an id or a number belongs), none of it shows.
struct MaskedLine {
  std::string line;  // the whole line as it may be shown
  std::string id;    // its id as it may be shown
};

std::string Masks(const std::string& text) { return std::string(text.size(), '*'); }

MaskedLine Masked(const Dialog& dialog, const std::string& action) {
  MaskedLine shown;
  if (!IsDialogAction(action)) {
    shown.line = Masks(action);
    return shown;
  }
  ActionLine split = SplitAction(action);
  shown.line = split.verb;
  if (action.size() == split.verb.size()) return shown;
  static const char* const kWithId[] = {"set",     "click", "select",    "text",    "enabled",
                                        "checked", "items", "selection", "progress"};
  bool withId = false;
  for (const char* verb : kWithId) withId = withId || split.verb == verb;
  if (!withId) {
    shown.line += " " + Masks(split.args);
    return shown;
  }
  const Control* named = Target(dialog, split);
  shown.id = named && std::to_string(named->id) == split.id ? split.id : Masks(split.id);
  shown.line += " " + shown.id;
  if (split.args.size() > split.id.size()) shown.line += " " + Masks(split.rest);
  return shown;
}

// A result line of an action (fields separated by TAB, as the transcript
// has them) as the form prints it: the fields apart by blanks, a read's
// texts quoted; a read of a password box gives its masks only. While a
// password box is up (`masked`), a refusal or an error repeats the line
// only as it may be shown.
std::string ShownResult(const Dialog& dialog, const std::string& action, const std::string& result,
                        const MaskedLine* masked) {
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
    if (masked) {
      // The messages name the line, or the id that named no control.
      const std::string raw = EscapeTranscriptField(action);
      const std::string shown = EscapeTranscriptField(masked->line);
      for (size_t at = message.find(raw); at != std::string::npos; at = message.find(raw, at + shown.size())) {
        message.replace(at, raw.size(), shown);
      }
      const std::string noControl = "no control " + SplitAction(action).id + " ";
      if (message.compare(0, noControl.size(), noControl) == 0) {
        message.replace(0, noControl.size(), "no control " + masked->id + " ");
      }
    }
    return "error: " + message;
  }
  if (masked && fields.back() == "refused") return masked->line + " refused";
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
    // What a signal gives back, and what the return from Ctrl+Z takes
    // again, are in place before the echo goes, and stay until it is back:
    // Ctrl+Z gives the shell its echo; continued, the password is typed
    // unseen again, whenever the signals come.
    signals::Install();
    signals::GiveBackOnSignal(fd_, &saved_, std::string());
    struct termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    signals::TakeBackOnContinue(&quiet, std::string());
    tcsetattr(fd_, TCSANOW, &quiet);
  }
  ~NoEcho() {
    if (!on_) return;
    signals::TakeBackOnContinue(nullptr, std::string());
    tcsetattr(fd_, TCSANOW, &saved_);
    signals::GiveBackOnSignal(-1, nullptr, std::string());
  }
  bool on() const { return on_; }

 private:
  int fd_;
  bool on_ = false;
  struct termios saved_;
};

}  // namespace

std::string ShownInLineForm(const std::string& text) {
  std::string visible;
  std::string bytes;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      visible += '^';
      visible += static_cast<char>(c ^ 0x40);
    } else if (Terminal().Out(c, &bytes)) {
      visible += bytes;
    } else {
      // Not in the terminal's set, or in it only as a C1 control byte.
      visible += '?';
    }
  }
  return visible;
}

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
    // Shown as it was read where input is not a terminal, as actions are.
    if (!isatty(fileno(in_))) std::fprintf(out_, "%s\n", ShownInLineForm(Terminal().In(line)).c_str());
    std::string answer = Lower(Trim(Terminal().In(line)));
    if ((type & MB_TYPEMASK) == MB_YESNO) {
      if (IsYes(answer)) return IDYES;
      if (IsNo(answer)) return IDNO;
    } else {
      if (answer == "ok" || IsYes(answer)) return IDOK;
      if (answer == "cancel" || answer == "c" || IsNo(answer)) return IDCANCEL;
    }
  }
}

namespace {

// Each control as the form prints it, top to bottom and left to right, as a
// person reads the dialog.
std::vector<std::pair<const Control*, std::string>> ControlLines(const Dialog& dialog) {
  std::vector<const Control*> shownOrder;
  for (const auto& owned : dialog.controls) shownOrder.push_back(owned.get());
  std::stable_sort(shownOrder.begin(), shownOrder.end(),
                   [](const Control* a, const Control* b) { return a->y != b->y ? a->y < b->y : a->x < b->x; });
  std::vector<std::pair<const Control*, std::string>> lines;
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
    char line[64];
    std::snprintf(line, sizeof line, "%5s %-8s ", id.c_str(), KindName(c.kind));
    lines.emplace_back(&c, line + ShownInLineForm(shown) + (c.enabled ? "" : "  (disabled)") +
                               (dialog.focus == &c ? "  <- focus" : ""));
  }
  return lines;
}

}  // namespace

void LineFrontEnd::PrintDialog(const Dialog& dialog) {
  std::fprintf(out_, "\n=== %s ===\n", ShownInLineForm(dialog.caption).c_str());
  for (const auto& line : ControlLines(dialog)) std::fprintf(out_, "%s\n", line.second.c_str());
  std::fprintf(out_, "actions: set ID TEXT, click ID, select ID N, type TEXT, enter, escape, tab\n");
  std::fflush(out_);
}

void LineFrontEnd::RunDialog(Dialog& dialog) {
  PrintDialog(dialog);
  bool told = false;
  // Input from a pipe or a file is not seen as it is typed: each action is
  // shown after the prompt, as the person or the script gave it.
  const bool echo = !isatty(fileno(in_));
  while (!dialog.ended) {
    std::string line;
    bool read = false;
    const bool password = HasPasswordBox(dialog);
    {
      NoEcho quiet(in_, password);
      if (quiet.on() && !told) std::fprintf(out_, "(what is typed is not shown while a password box is open)\n");
      told = told || quiet.on();
      std::fprintf(out_, "> ");
      std::fflush(out_);
      read = ReadLine(&line);
      // What was typed, as it may be seen, in place of the echo.
      if (read && (quiet.on() || echo)) {
        const std::string action = Terminal().In(line);
        std::fprintf(out_, "%s\n", ShownInLineForm(password ? Masked(dialog, action).line : action).c_str());
      }
    }
    if (!read) {
      std::fprintf(out_, "\n");
      return;  // the host closes the dialog as Escape
    }
    std::string action = Terminal().In(line);
    if (Trim(action).empty()) continue;
    const MaskedLine masked = Masked(dialog, action);
    const auto before = ControlLines(dialog);
    const std::string caption = dialog.caption;
    // Refusals and reads are worth a line, errors one on standard error;
    // the rest shows in the controls that changed.
    ApplyAction(dialog, action, [&](const std::string& result) {
      const bool error = result.compare(0, 6, "error\t") == 0;
      bool refused = result.size() > 8 && result.compare(result.size() - 8, 8, "\trefused") == 0;
      if (IsReadAction(action) || refused || error) {
        FILE* to = error ? errors_ : out_;
        std::fflush(out_);
        std::fprintf(to, "%s\n",
                     ShownInLineForm(ShownResult(dialog, action, result, password ? &masked : nullptr)).c_str());
        std::fflush(to);
      }
    });
    if (dialog.ended || IsReadAction(action)) continue;
    // After an action, only what it changed: each control whose line is
    // not the same (the focus is on the line of the control that has it).
    const auto after = ControlLines(dialog);
    if (dialog.caption != caption) std::fprintf(out_, "=== %s ===\n", ShownInLineForm(dialog.caption).c_str());
    for (const auto& now : after) {
      bool same = false;
      for (const auto& was : before) same = same || (was.first == now.first && was.second == now.second);
      if (!same) std::fprintf(out_, "%s\n", now.second.c_str());
    }
    std::fflush(out_);
  }
}

void LineFrontEnd::PurgeChanged(const PurgeStatus& status) {
  // The plan and the end once each; the progress of a purge that runs once
  // a second, so that a long purge is seen going on, and a pipe is not
  // flooded with a line a file.
  switch (status.stage) {
    case PurgeStatus::Stage::kNone: return;
    case PurgeStatus::Stage::kPlanned: lastProgress_ = -1; break;
    case PurgeStatus::Stage::kRunning:
      if (status.filesDone == 0 || status.seconds < (lastProgress_ < 0 ? 1.0 : lastProgress_ + 1.0)) return;
      lastProgress_ = status.seconds;
      break;
    case PurgeStatus::Stage::kFinished: break;
  }
  std::fprintf(out_, "%s\n", ShownInLineForm(PurgeLine(status)).c_str());
  std::fflush(out_);
}

std::string PurgeLine(const PurgeStatus& status) {
  auto number = [](int64_t value) { return std::to_string(value); };
  switch (status.stage) {
    case PurgeStatus::Stage::kPlanned: {
      std::string chosen;
      if (status.all) {
        chosen = "all " + number(static_cast<int64_t>(status.channels.size())) + " channels";
      } else if (!status.channels.empty()) {
        chosen = "channel " + number(status.channels[0].number) + " " + Quoted(status.channels[0].name);
      }
      return "plan: " + chosen + ": " + number(status.files) + " volume files, " + number(status.bytes) +
             " bytes to delete";
    }
    case PurgeStatus::Stage::kRunning: {
      std::string line = "progress: " + number(status.filesDone) + " of " + number(status.files) + " files, " +
                         number(status.bytesDone) + " of " + number(status.bytes) + " bytes";
      if (status.secondsLeft >= 0)
        line += ", about " + number(static_cast<int64_t>(status.secondsLeft + 0.5)) + " s left";
      return line;
    }
    case PurgeStatus::Stage::kFinished:
      return "deleted: " + number(status.filesDone) + " of " + number(status.files) + " volume files, " +
             number(status.bytesDone) + " bytes freed";
    default: return std::string();
  }
}

}  // namespace ui
}  // namespace platform
