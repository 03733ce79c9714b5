// The line form: boxes and dialogs as text, answers and actions read line
// by line, for input that is not a terminal.

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/frontend.h"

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

}  // namespace

bool LineFrontEnd::ReadLine(std::string* line) {
  line->clear();
  char chunk[1024];
  while (std::fgets(chunk, sizeof chunk, in_)) {
    *line += chunk;
    if (!line->empty() && line->back() == '\n') break;
  }
  if (line->empty()) return false;
  while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
  return true;
}

int LineFrontEnd::ShowMessageBox(HWND, const std::string& text, const std::string& caption, UINT type) {
  std::fprintf(out_, "\n=== %s ===\n%s\n", Cp1251ToUtf8(caption).c_str(), Cp1251ToUtf8(text).c_str());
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
  std::fprintf(out_, "\n=== %s ===\n", Cp1251ToUtf8(dialog.caption).c_str());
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
                   " " + c.items[i];
        }
        shown = "{" + shown + "}";
        break;
      case ControlKind::Progress:
        shown = std::to_string(c.position - c.rangeLow) + " of " + std::to_string(c.rangeHigh - c.rangeLow);
        break;
      default: shown = c.text; break;
    }
    std::string id = c.id == -1 || c.id == 0xFFFF ? std::string() : std::to_string(c.id);
    std::fprintf(out_, "%5s %-8s %s%s%s\n", id.c_str(), KindName(c.kind), Cp1251ToUtf8(shown).c_str(),
                 c.enabled ? "" : "  (disabled)", dialog.focus == &c ? "  <- focus" : "");
  }
  std::fprintf(out_, "actions: set ID TEXT, click ID, select ID N, type TEXT, enter, escape, tab\n");
  std::fflush(out_);
}

void LineFrontEnd::RunDialog(Dialog& dialog) {
  PrintDialog(dialog);
  while (!dialog.ended) {
    std::fprintf(out_, "> ");
    std::fflush(out_);
    std::string line;
    if (!ReadLine(&line)) {
      std::fprintf(out_, "\n");
      return;  // the host closes the dialog as Escape
    }
    std::string action = Utf8ToCp1251(line);
    if (Trim(action).empty()) continue;
    // Refusals, errors and reads are worth a line; the rest shows in the
    // dialog printed again.
    ApplyAction(dialog, action, [this, &action](const std::string& result) {
      bool refused = result.size() > 8 && result.compare(result.size() - 8, 8, "\trefused") == 0;
      if (IsReadAction(action) || refused || result.compare(0, 6, "error\t") == 0) {
        std::fprintf(out_, "%s\n", Cp1251ToUtf8(result).c_str());
      }
    });
    if (!dialog.ended && !IsReadAction(action)) PrintDialog(dialog);
  }
}

}  // namespace ui
}  // namespace platform
