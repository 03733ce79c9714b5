// The transcript of a scenario run: one line per box and action, fields
// separated by TAB. The POSIX build's scripted front end and the Win32 UI
// driver read the same scripts and write the transcript alike, so one runner
// compares both targets against one scenario.
#pragma once

#include <string>

namespace platform {

// Caption and text fields must stay on one line and keep their TABs apart.
inline std::string EscapeTranscriptField(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

// One action of a script, split as both targets split it: at single blanks,
// so that a text keeps its own.
struct ActionLine {
  std::string verb;
  std::string args;  // everything after the verb and one blank
  std::string id;    // the first word of args (a control id)
  std::string rest;  // everything after the id and one blank (a text)
};

inline ActionLine SplitAction(const std::string& line) {
  ActionLine split;
  std::string text = line;
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  size_t verbEnd = text.find(' ');
  split.verb = text.substr(0, verbEnd);
  if (verbEnd == std::string::npos) return split;
  split.args = text.substr(verbEnd + 1);
  size_t idEnd = split.args.find(' ');
  split.id = split.args.substr(0, idEnd);
  if (idEnd != std::string::npos) split.rest = split.args.substr(idEnd + 1);
  return split;
}

}  // namespace platform
