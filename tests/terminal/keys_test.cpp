// What terminals send, read whole: a table of sequences (keys, the mouse,
// a paste, the terminal's answers) decoded under each TERM of the
// terminals an operator meets (xterm, tmux, screen, the Linux console,
// VT100 and VT220 descriptions, a monochrome xterm). Every sequence gives
// its key or nothing: never Escape with characters after it.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "keys.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

namespace {

using platform::ui::keys::Decoder;
using platform::ui::keys::Event;
using platform::ui::keys::Key;

const char* Name(Key key) {
  switch (key) {
    case Key::Character: return "Char";
    case Key::Enter: return "Enter";
    case Key::Escape: return "Escape";
    case Key::Tab: return "Tab";
    case Key::BackTab: return "BackTab";
    case Key::Backspace: return "Backspace";
    case Key::Delete: return "Delete";
    case Key::Insert: return "Insert";
    case Key::Home: return "Home";
    case Key::End: return "End";
    case Key::PageUp: return "PageUp";
    case Key::PageDown: return "PageDown";
    case Key::Up: return "Up";
    case Key::Down: return "Down";
    case Key::Left: return "Left";
    case Key::Right: return "Right";
    case Key::Begin: return "Begin";
    case Key::Function: return "F";
    case Key::Mouse: return "Mouse";
    case Key::PasteStart: return "PasteStart";
    case Key::PasteEnd: return "PasteEnd";
    case Key::PasteMode: return "PasteMode";
    case Key::Attributes: return "Attributes";
    case Key::Ignored: return "Ignored";
  }
  return "?";
}

// An event as the table writes it: "Left+Ctrl", "Char(x)+Alt", "F5",
// "Enter(keypad)", "Mouse(press 0 @2,4)".
std::string Shown(const Event& event) {
  std::string text = Name(event.key);
  if (event.key == Key::Character) {
    char hex[16];
    if (event.character >= 0x20 && event.character < 0x7F) {
      text += "(" + std::string(1, static_cast<char>(event.character)) + ")";
    } else {
      std::snprintf(hex, sizeof hex, "(U+%04X)", static_cast<unsigned>(event.character));
      text += hex;
    }
  }
  if (event.key == Key::Function) text += std::to_string(event.function);
  if (event.key == Key::Mouse) {
    text += std::string("(") + (event.press ? "press " : "release ") + std::to_string(event.button) + " @" +
            std::to_string(event.row) + "," + std::to_string(event.col) + ")";
  }
  if (event.key == Key::PasteMode) text += event.pasteWasOn ? "(on)" : "(off)";
  if (event.keypad) text += "(keypad)";
  if (event.modifiers & platform::ui::keys::kShift) text += "+Shift";
  if (event.modifiers & platform::ui::keys::kAlt) text += "+Alt";
  if (event.modifiers & platform::ui::keys::kCtrl) text += "+Ctrl";
  return text;
}

// Everything the bytes give, as they come in one read, and then once
// nothing more comes.
std::string Decode(Decoder& decoder, const std::string& bytes) {
  decoder.Feed(bytes.data(), bytes.size());
  std::string events;
  for (bool more : {true, false}) {
    Event event;
    Decoder::Result result;
    while ((result = decoder.Next(more, &event)) == Decoder::Result::kEvent) {
      events += (events.empty() ? "" : " ") + Shown(event);
    }
  }
  return events;
}

struct Case {
  const char* what;
  std::string bytes;
  std::string expected;
};

// What the keys of the terminals send, whatever TERM says.
const std::vector<Case>& Table() {
  static const std::vector<Case> table = {
      {"keypad Enter, application mode", "\033OM", "Enter(keypad)"},
      {"keypad Enter, numeric mode", "\r", "Enter"},
      {"Home, VT220 form (tmux, screen, linux)", "\033[1~", "Home"},
      {"Home, xterm form", "\033[H", "Home"},
      {"Home, application cursor keys", "\033OH", "Home"},
      {"Home, rxvt", "\033[7~", "Home"},
      {"End, VT220 form", "\033[4~", "End"},
      {"End, xterm form", "\033[F", "End"},
      {"F1, xterm", "\033OP", "F1"},
      {"F1, VT220 numbers", "\033[11~", "F1"},
      {"F1, Linux console", "\033[[A", "F1"},
      {"F4, xterm", "\033OS", "F4"},
      {"F5, xterm", "\033[15~", "F5"},
      {"F5, Linux console", "\033[[E", "F5"},
      {"F12", "\033[24~", "F12"},
      {"Shift+F1, xterm", "\033[1;2P", "F1+Shift"},
      {"Shift+Tab, xterm and tmux", "\033[Z", "BackTab"},
      {"Shift+Tab, Linux console", "\033\t", "BackTab"},
      {"Ctrl+Left, xterm", "\033[1;5D", "Left+Ctrl"},
      {"Ctrl+Left, rxvt", "\033Od", "Left+Ctrl"},
      {"Alt+Right, xterm", "\033[1;3C", "Right+Alt"},
      {"Alt+Down, xterm and tmux", "\033[1;3B", "Down+Alt"},
      {"Alt+Down, rxvt and PuTTY", "\033\033[B", "Down+Alt"},
      {"Alt+letter", "\033x", "Char(x)+Alt"},
      {"Alt+Cyrillic letter", "\033\xd0\xb4", "Char(U+0434)+Alt"},
      {"Ctrl+Enter, modifyOtherKeys", "\033[27;5;13~", "Enter+Ctrl"},
      {"Alt+a, CSI u", "\033[97;3u", "Char(a)+Alt"},
      {"Delete", "\033[3~", "Delete"},
      {"Page Down", "\033[6~", "PageDown"},
      {"keypad 5", "\033[E", "Begin"},
      {"a key unknown here", "\033[99z", "Ignored"},
      {"focus in", "\033[I", "Ignored"},
      {"device attributes", "\033[?62;22c", "Attributes"},
      {"bracketed paste was on", "\033[?2004;1$y", "PasteMode(on)"},
      {"bracketed paste was off", "\033[?2004;2$y", "PasteMode(off)"},
      {"a click read in one go, first encoding", "\033[M !!\033[M#!!", "Mouse(press 0 @0,0) Mouse(release -1 @0,0)"},
      {"a click read in one go, SGR", "\033[<0;5;3M\033[<0;5;3m", "Mouse(press 0 @2,4) Mouse(release 0 @2,4)"},
      {"the wheel", "\033[<64;5;3M", "Mouse(press 64 @2,4)"},
      {"a paste", "\033[200~ab\033[201~", "PasteStart Char(a) Char(b) PasteEnd"},
      {"a paste holding Escape and a line end", "\033[200~\033x\r\033[201~",
       "PasteStart Char(U+001B) Char(x) Char(U+000D) PasteEnd"},
      {"Escape alone", "\033", "Escape"},
      {"Escape, then Backspace", "\033\177", "Escape Backspace"},
      {"Escape twice", "\033\033", "Escape Escape"},
      {"a sequence cut short", "\033[1;5", "Ignored"},
      {"a byte of no character",
       "\xff"
       "a",
       "Char(a)"},
      {"Ctrl+S", "\023", "Char(U+0013)"},
  };
  return table;
}

// The terminals, and the sequences whose meaning their descriptions give
// otherwise: a VT100's F5 is ESC O t, which is the keypad's 4 elsewhere.
struct Terminal {
  const char* term;
  std::vector<Case> own;
};

const std::vector<Terminal>& Terminals() {
  static const std::vector<Terminal> terminals = {
      {"xterm-256color", {{"keypad 4, application mode", "\033Ot", "Char(4)(keypad)"}}},
      {"tmux-256color", {{"keypad 4, application mode", "\033Ot", "Char(4)(keypad)"}}},
      {"screen", {{"keypad 4, application mode", "\033Ot", "Char(4)(keypad)"}}},
      {"linux", {{"keypad 4, application mode", "\033Ot", "Char(4)(keypad)"}}},
      {"vt100", {{"F5, as the description has it", "\033Ot", "F5"}}},
      {"vt220", {{"keypad 4, application mode", "\033Ot", "Char(4)(keypad)"}}},
      {"xterm-mono", {{"keypad 4, application mode", "\033Ot", "Char(4)(keypad)"}}},
  };
  return terminals;
}

class KeysUnderTerm : public ::testing::TestWithParam<Terminal> {
 protected:
  void SetUp() override {
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    int error = 0;
    ASSERT_EQ(setupterm(const_cast<char*>(GetParam().term), fileno(stdout), &error), OK)
        << GetParam().term << " has no description here (Debian's ncurses-term)";
  }
  void TearDown() override {
    if (cur_term) del_curterm(cur_term);
  }
};

TEST_P(KeysUnderTerm, EverySequenceIsReadWhole) {
  std::vector<Case> cases = Table();
  cases.insert(cases.end(), GetParam().own.begin(), GetParam().own.end());
  for (const Case& c : cases) {
    Decoder decoder(platform::ui::keys::DescribedKeys());
    EXPECT_EQ(Decode(decoder, c.bytes), c.expected) << GetParam().term << ": " << c.what;
  }
}

TEST_P(KeysUnderTerm, TheDescriptionsKeysAreItsKeys) {
  // Each key the description names gives that key, and nothing after it.
  const std::vector<platform::ui::keys::Described> described = platform::ui::keys::DescribedKeys();
  ASSERT_FALSE(described.empty()) << GetParam().term;
  for (const auto& key : described) {
    Decoder decoder(described);
    EXPECT_EQ(Decode(decoder, key.sequence), Shown(key.event)) << GetParam().term;
  }
}

TEST_P(KeysUnderTerm, ASequenceComingByteByByteWaitsForItsEnd) {
  // Over a slow link the bytes of a key come apart: each waits for the
  // next while more may come, and the key is whole at the end.
  Decoder decoder(platform::ui::keys::DescribedKeys());
  const std::string bytes = "\033[1;5D";
  for (size_t i = 0; i + 1 < bytes.size(); ++i) {
    decoder.Feed(&bytes[i], 1);
    Event event;
    EXPECT_EQ(decoder.Next(true, &event), Decoder::Result::kNeedMore) << i;
  }
  EXPECT_EQ(Decode(decoder, bytes.substr(bytes.size() - 1)), "Left+Ctrl");
}

INSTANTIATE_TEST_SUITE_P(Terminals, KeysUnderTerm, ::testing::ValuesIn(Terminals()),
                         [](const ::testing::TestParamInfo<Terminal>& info) {
                           std::string name = info.param.term;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
