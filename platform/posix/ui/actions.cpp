// The verbs of test scripts and of the line form, carried out on a dialog
// through the same actions a person's keys take (platform/dialog.h).

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/frontend.h"
#include "platform/transcript.h"

namespace platform {
namespace ui {

namespace {

const char* const kReads[] = {"text", "enabled", "checked", "items", "selection", "progress", "focus"};
const char* const kActs[] = {"dialog", "set", "click",   "select", "type", "enter",
                             "escape", "tab", "backtab", "space",  "up",   "down"};

bool Among(const std::string& verb, const char* const* list, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (verb == list[i]) return true;
  }
  return false;
}

bool ParseId(const std::string& word, int* id) {
  if (word.empty()) return false;
  char* end = nullptr;
  long value = std::strtol(word.c_str(), &end, 10);
  if (*end != '\0' || value < -65536 || value > 65535) return false;
  *id = static_cast<int>(value);
  return true;
}

std::string Outcome(const std::string& verb, const std::string& id, bool taken) {
  return verb + "\t" + id + "\t" + (taken ? "ok" : "refused");
}

std::string Flag(bool value) { return value ? "1" : "0"; }

}  // namespace

bool IsReadAction(const std::string& action) {
  std::string verb = SplitAction(action).verb;
  return Among(verb, kReads, sizeof kReads / sizeof kReads[0]);
}

bool IsDialogAction(const std::string& action) {
  std::string verb = SplitAction(action).verb;
  return IsReadAction(action) || Among(verb, kActs, sizeof kActs / sizeof kActs[0]);
}

void ApplyAction(Dialog& dialog, const std::string& action, const std::function<void(const std::string&)>& record) {
  ActionLine a = SplitAction(action);
  const std::string& verb = a.verb;
  if (verb == "dialog") return record("dialog\t" + EscapeTranscriptField(dialog.caption));
  // While a box (or another modal dialog) is up over the dialog, the
  // keyboard focus is there, in none of the dialog's controls.
  if (verb == "focus") {
    return record("focus\t" + (dialog.focus && dialog.boxesOver == 0 ? std::to_string(dialog.focus->id) : "none"));
  }
  // Keys: taken whenever the dialog takes input.
  if (verb == "type" || verb == "enter" || verb == "escape" || verb == "tab" || verb == "backtab" || verb == "space" ||
      verb == "up" || verb == "down") {
    record(verb + "\t" + (dialog.TakesInput() ? "ok" : "refused"));
    if (verb == "type") {
      for (char c : a.args) dialog.Type(c);
    } else if (verb == "enter") {
      dialog.Enter();
    } else if (verb == "escape") {
      dialog.Escape();
    } else if (verb == "tab" || verb == "backtab") {
      dialog.Tab(verb == "backtab");
    } else if (verb == "space") {
      dialog.Space();
    } else {
      dialog.Arrow(verb == "up" ? -1 : 1);
    }
    return;
  }
  if (!IsDialogAction(action)) return record("error\tunknown action: " + EscapeTranscriptField(action));

  // The rest name a control.
  int id = 0;
  if (!ParseId(a.id, &id)) return record("error\t" + verb + " needs a control id: " + EscapeTranscriptField(action));
  Control* control = dialog.Find(id);
  if (control == nullptr) return record("error\tno control " + a.id + " in " + EscapeTranscriptField(dialog.caption));
  Control& c = *control;
  if (verb == "set") {
    record(Outcome(verb, a.id, dialog.CanSetText(c)));
    dialog.SetText(c, a.rest);
  } else if (verb == "click") {
    record(Outcome(verb, a.id, dialog.CanClick(c)));
    dialog.Click(c);
  } else if (verb == "select") {
    int index = -1;
    bool taken = ParseId(a.rest, &index) && dialog.CanSelect(c, index);
    record("select\t" + a.id + "\t" + a.rest + "\t" + (taken ? "ok" : "refused"));
    if (taken) dialog.Select(c, index);
  } else if (verb == "text") {
    std::string text = c.kind == ControlKind::ComboBox ? (c.selection >= 0 ? c.items[c.selection] : "") : c.text;
    record("text\t" + a.id + "\t" + EscapeTranscriptField(text));
  } else if (verb == "enabled") {
    record("enabled\t" + a.id + "\t" + Flag(c.enabled));
  } else if (verb == "checked") {
    record("checked\t" + a.id + "\t" + Flag(c.check == BST_CHECKED));
  } else if (verb == "items") {
    std::string line = "items\t" + a.id;
    for (const std::string& item : c.items) line += "\t" + EscapeTranscriptField(item);
    record(line);
  } else if (verb == "selection") {
    record("selection\t" + a.id + "\t" + std::to_string(c.selection));
  } else {  // progress
    record("progress\t" + a.id + "\t" + std::to_string(c.rangeLow) + "\t" + std::to_string(c.rangeHigh) + "\t" +
           std::to_string(c.position));
  }
}

}  // namespace ui
}  // namespace platform
