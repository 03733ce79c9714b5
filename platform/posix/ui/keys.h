// What a terminal sends, read whole: the bytes of the keyboard, the mouse
// and the terminal's own answers turned into events, one sequence at a
// time.
//
// A terminal sends a key as a character, a control byte, or an escape
// sequence: CSI (ESC [ ... final), SS3 (ESC O final), the Linux console's
// ESC [ [ letter, a mouse report, Alt with a key as ESC before it. Which
// sequence a key sends depends on the terminal and its modes more than on
// its description (tmux sends Home as ESC [ 1 ~ whatever TERM says), so the
// sequences every common terminal sends are known here, and the
// description's own keys (vt100's F5 is ESC O t) come first. A sequence
// that means nothing here is ignored whole, never taken for Escape and
// characters after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
namespace ui {
namespace keys {

enum class Key : uint8_t {
  Character,  // `character` (Alt+character with kAlt)
  Enter,      // also the keypad's Enter (`keypad`)
  Escape,
  Tab,
  BackTab,  // Shift+Tab
  Backspace,
  Delete,
  Insert,
  Home,
  End,
  PageUp,
  PageDown,
  Up,
  Down,
  Left,
  Right,
  Begin,       // the keypad's middle key
  Function,    // F`function`
  Mouse,       // a report of the mouse
  PasteStart,  // a bracketed paste begins: what follows is text
  PasteEnd,
  PasteMode,   // the terminal's answer: whether bracketed paste was on
  Attributes,  // the terminal's answer to what it is (its device attributes)
  Ignored,     // a sequence read whole that means nothing here
};

enum Modifier : unsigned { kShift = 1, kAlt = 2, kCtrl = 4 };

struct Event {
  Key key = Key::Ignored;
  unsigned modifiers = 0;
  char32_t character = 0;  // Key::Character
  int function = 0;        // Key::Function: 1 to 24
  bool keypad = false;     // Enter or a character from the keypad
  // Key::Mouse: the button (0 left, 1 middle, 2 right, 64 and 65 the wheel,
  // -1 a release the report does not name), pressed or released, and the
  // cell (0-based).
  int button = -1;
  bool press = false;
  bool release = false;
  int row = 0, col = 0;
  // Key::PasteMode: true when the terminal had bracketed paste on.
  bool pasteWasOn = false;
};

// A sequence the terminal's description names for a key.
struct Described {
  std::string sequence;
  Event event;
};

// The keys the current terminal's description names (curses' tigetstr;
// needs a terminal set up).
std::vector<Described> DescribedKeys();

class Decoder {
 public:
  explicit Decoder(std::vector<Described> described = {}) : described_(std::move(described)) {}

  void Feed(const char* bytes, size_t length) { buffer_.append(bytes, length); }

  enum class Result {
    kEvent,     // an event is given
    kNeedMore,  // the bytes held begin a sequence: wait a moment for the rest
    kEmpty,     // nothing held
  };
  // The next event. With `more`, bytes that begin a sequence wait for the
  // rest; without (nothing came within the moment waited), they are taken
  // as they stand: ESC alone is Escape, a sequence cut short is dropped
  // whole, a character cut short is dropped.
  Result Next(bool more, Event* event);

  // Whether what waits is Escape alone (a key of its own once a moment has
  // passed), rather than a sequence begun.
  bool EscapeAlone() const { return buffer_.size() == 1 && buffer_[0] == '\033'; }
  bool InPaste() const { return paste_; }
  // Forgets what is held (input thrown away), and a paste begun.
  void Clear() {
    buffer_.clear();
    paste_ = false;
  }

 private:
  // Each takes what it can from the start of buffer_: the bytes it used
  // (0: more are needed).
  size_t Escape(bool more, Event* event);
  size_t Sequence(size_t at, bool more, Event* event);
  size_t Csi(size_t at, bool more, Event* event);
  size_t Ss3(size_t at, bool more, Event* event);
  size_t Character(size_t at, bool more, Event* event, bool* dropped);
  size_t DescribedAt(size_t at, bool more, Event* event, bool* waiting) const;

  std::string buffer_;
  bool paste_ = false;
  std::vector<Described> described_;
};

}  // namespace keys
}  // namespace ui
}  // namespace platform
