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

struct Parsed {
  std::string verb;
  std::string id;    // the word after the verb
  std::string rest;  // everything after the id and one blank
  std::string args;  // everything after the verb and one blank
};

Parsed Parse(const std::string& line) {
  Parsed parsed;
  std::string text = line;
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  size_t verbEnd = text.find(' ');
  parsed.verb = text.substr(0, verbEnd);
  if (verbEnd == std::string::npos) return parsed;
  parsed.args = text.substr(verbEnd + 1);
  size_t idEnd = parsed.args.find(' ');
  parsed.id = parsed.args.substr(0, idEnd);
  if (idEnd != std::string::npos) parsed.rest = parsed.args.substr(idEnd + 1);
  return parsed;
}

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
  std::string verb = Parse(action).verb;
  return Among(verb, kReads, sizeof kReads / sizeof kReads[0]);
}

bool IsDialogAction(const std::string& action) {
  std::string verb = Parse(action).verb;
  return IsReadAction(action) || Among(verb, kActs, sizeof kActs / sizeof kActs[0]);
}

std::string ApplyAction(Dialog& dialog, const std::string& action) {
  Parsed a = Parse(action);
  const std::string& verb = a.verb;
  if (verb == "dialog") return "dialog\t" + EscapeTranscriptField(dialog.caption);
  if (verb == "focus") return "focus\t" + (dialog.focus ? std::to_string(dialog.focus->id) : std::string("none"));
  if (verb == "type") {
    bool taken = true;
    for (char c : a.args) taken = dialog.Type(c) && taken;
    return std::string("type\t") + (taken ? "ok" : "refused");
  }
  if (verb == "enter") return dialog.Enter(), "enter\tok";
  if (verb == "escape") return dialog.Escape(), "escape\tok";
  if (verb == "tab" || verb == "backtab") return dialog.Tab(verb == "backtab"), verb + "\tok";
  if (verb == "space") return std::string("space\t") + (dialog.Space() ? "ok" : "refused");
  if (verb == "up" || verb == "down") {
    return verb + "\t" + (dialog.Arrow(verb == "up" ? -1 : 1) ? "ok" : "refused");
  }
  if (!IsDialogAction(action)) return "error\tunknown action: " + EscapeTranscriptField(action);

  // The rest name a control.
  int id = 0;
  if (!ParseId(a.id, &id)) return "error\t" + verb + " needs a control id: " + EscapeTranscriptField(action);
  Control* control = dialog.Find(id);
  if (control == nullptr) return "error\tno control " + a.id + " in " + EscapeTranscriptField(dialog.caption);
  Control& c = *control;
  if (verb == "set") return Outcome(verb, a.id, dialog.SetText(c, a.rest));
  if (verb == "click") return Outcome(verb, a.id, dialog.Click(c));
  if (verb == "select") {
    int index = -1;
    bool taken = ParseId(a.rest, &index) && dialog.Select(c, index);
    return "select\t" + a.id + "\t" + a.rest + "\t" + (taken ? "ok" : "refused");
  }
  if (verb == "text") {
    std::string text = c.kind == ControlKind::ComboBox ? (c.selection >= 0 ? c.items[c.selection] : "") : c.text;
    return "text\t" + a.id + "\t" + EscapeTranscriptField(text);
  }
  if (verb == "enabled") return "enabled\t" + a.id + "\t" + Flag(c.enabled);
  if (verb == "checked") return "checked\t" + a.id + "\t" + Flag(c.check == BST_CHECKED);
  if (verb == "items") {
    std::string line = "items\t" + a.id;
    for (const std::string& item : c.items) line += "\t" + EscapeTranscriptField(item);
    return line;
  }
  if (verb == "selection") return "selection\t" + a.id + "\t" + std::to_string(c.selection);
  // progress
  return "progress\t" + a.id + "\t" + std::to_string(c.rangeLow) + "\t" + std::to_string(c.rangeHigh) + "\t" +
         std::to_string(c.position);
}

}  // namespace ui
}  // namespace platform
