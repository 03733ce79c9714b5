#include "keys.h"

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

// After the platform headers: curses defines macros (TRUE, ERR, OK, ...).
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

namespace platform {
namespace ui {
namespace keys {

namespace {

const char kEsc = '\033';

Event Make(Key key, unsigned modifiers = 0) {
  Event event;
  event.key = key;
  event.modifiers = modifiers;
  return event;
}

Event CharacterEvent(char32_t c, unsigned modifiers = 0, bool keypad = false) {
  Event event = Make(Key::Character, modifiers);
  event.character = c;
  event.keypad = keypad;
  return event;
}

Event Function(int n, unsigned modifiers = 0) {
  Event event = Make(Key::Function, modifiers);
  event.function = n;
  return event;
}

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta); Meta
// is taken as Alt.
unsigned Modifiers(int parameter) {
  if (parameter <= 1) return 0;
  const int bits = parameter - 1;
  unsigned modifiers = 0;
  if (bits & 1) modifiers |= kShift;
  if (bits & (2 | 8)) modifiers |= kAlt;
  if (bits & 4) modifiers |= kCtrl;
  return modifiers;
}

// The numbers of a sequence's parameters; an empty one is -1.
std::vector<int> Numbers(const std::string& text) {
  std::vector<int> numbers;
  int value = -1;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value) * 10 + (c - '0');
      if (value > 100000) value = 100000;
    } else if (c == ';') {
      numbers.push_back(value);
      value = -1;
    } else if (c == ':') {
      // A sub-parameter (a colour, a key's shifted form): not looked at.
      continue;
    }
  }
  numbers.push_back(value);
  return numbers;
}

int At(const std::vector<int>& numbers, size_t index) { return index < numbers.size() ? numbers[index] : -1; }

// A key given by its character code (xterm's modifyOtherKeys, the CSI u
// form).
Event FromCode(int code, unsigned modifiers) {
  switch (code) {
    case 13: return Make(Key::Enter, modifiers);
    case 9: return (modifiers & kShift) ? Make(Key::BackTab, modifiers & ~kShift) : Make(Key::Tab, modifiers);
    case 27: return Make(Key::Escape, modifiers);
    case 8:
    case 127: return Make(Key::Backspace, modifiers);
    default: break;
  }
  if (code < 0x20 || code > 0x10FFFF) return Make(Key::Ignored);
  return CharacterEvent(static_cast<char32_t>(code), modifiers & ~kShift);
}

// The keys of ESC [ number ~ (and rxvt's ^ and @ for Ctrl and Ctrl+Shift).
Event Tilde(int number, unsigned modifiers) {
  switch (number) {
    case 1:
    case 7: return Make(Key::Home, modifiers);
    case 2: return Make(Key::Insert, modifiers);
    case 3: return Make(Key::Delete, modifiers);
    case 4:
    case 8: return Make(Key::End, modifiers);
    case 5: return Make(Key::PageUp, modifiers);
    case 6: return Make(Key::PageDown, modifiers);
    case 200: return Make(Key::PasteStart);
    case 201: return Make(Key::PasteEnd);
    default: break;
  }
  // F1 to F20 as VT220 numbers them (16, 22, 27 and 30 left out).
  static const int kFunctions[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
  for (int i = 0; i < 20; ++i) {
    if (kFunctions[i] == number) return Function(i + 1, modifiers);
  }
  return Make(Key::Ignored);
}

Event Arrow(char final, unsigned modifiers) {
  switch (final) {
    case 'A': return Make(Key::Up, modifiers);
    case 'B': return Make(Key::Down, modifiers);
    case 'C': return Make(Key::Right, modifiers);
    default: return Make(Key::Left, modifiers);
  }
}

// The final of ESC [ ... or ESC O ... that names a key the same way in
// both (arrows, Home, End, the keypad's middle, F1 to F4).
bool CommonFinal(char final, unsigned modifiers, Event* event) {
  switch (final) {
    case 'A':
    case 'B':
    case 'C':
    case 'D': *event = Arrow(final, modifiers); return true;
    case 'H': *event = Make(Key::Home, modifiers); return true;
    case 'F': *event = Make(Key::End, modifiers); return true;
    case 'E': *event = Make(Key::Begin, modifiers); return true;
    case 'P':
    case 'Q':
    case 'R':
    case 'S': *event = Function(final - 'P' + 1, modifiers); return true;
    default: return false;
  }
}

Event MouseReport(int code, int col, int row, bool released) {
  Event event = Make(Key::Mouse, Modifiers(1 + ((code >> 2) & 7)));
  // Motion with a button held is not asked for; if it comes, it is no
  // press.
  if (code & 32) return Make(Key::Ignored);
  event.button = (code & 64) ? 64 + (code & 3) : (code & 3);
  event.col = col;
  event.row = row;
  if (released) {
    event.release = true;
  } else if (event.button == 3) {
    // The old encoding says "released" without saying which button.
    event.button = -1;
    event.release = true;
  } else {
    event.press = true;
  }
  return event;
}

}  // namespace

std::vector<Described> DescribedKeys() {
  struct Named {
    const char* capability;
    Key key;
    bool keypad;
  };
  static const Named kNamed[] = {
      {"kcuu1", Key::Up, false},     {"kcud1", Key::Down, false},   {"kcub1", Key::Left, false},
      {"kcuf1", Key::Right, false},  {"khome", Key::Home, false},   {"kend", Key::End, false},
      {"kich1", Key::Insert, false}, {"kdch1", Key::Delete, false}, {"kpp", Key::PageUp, false},
      {"knp", Key::PageDown, false}, {"kcbt", Key::BackTab, false}, {"kent", Key::Enter, true},
      {"kb2", Key::Begin, true},     {"ka1", Key::Home, true},      {"ka3", Key::PageUp, true},
      {"kc1", Key::End, true},       {"kc3", Key::PageDown, true},
  };
  std::vector<Described> described;
  auto add = [&](const char* capability, const Event& event) {
    const char* value = tigetstr(const_cast<char*>(capability));
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) return;
    // Only what begins with Escape: single control bytes (Backspace,
    // Enter) are the same on every terminal.
    if (value[0] != kEsc || value[1] == '\0') return;
    described.push_back(Described{value, event});
  };
  for (const Named& named : kNamed) {
    Event event = Make(named.key);
    event.keypad = named.keypad;
    add(named.capability, event);
  }
  // F13 to F24 are the shifted F1 to F12 (xterm's convention, which the
  // descriptions follow).
  for (int n = 1; n <= 24; ++n) {
    const std::string capability = "kf" + std::to_string(n);
    add(capability.c_str(), n <= 12 ? Function(n) : Function(n - 12, kShift));
  }
  return described;
}

Decoder::Result Decoder::Next(bool more, Event* event) {
  for (;;) {
    if (buffer_.empty()) return Result::kEmpty;
    size_t used = 0;
    const unsigned char first = static_cast<unsigned char>(buffer_[0]);
    if (paste_) {
      // Inside a paste everything is text (its controls too) but its end.
      static const std::string kEnd = "\033[201~";
      if (first == static_cast<unsigned char>(kEsc)) {
        const size_t have = std::min(buffer_.size(), kEnd.size());
        if (buffer_.compare(0, have, kEnd, 0, have) == 0) {
          if (have < kEnd.size()) {
            if (more) return Result::kNeedMore;
            // Cut short: it was text after all.
          } else {
            buffer_.erase(0, kEnd.size());
            paste_ = false;
            *event = Make(Key::PasteEnd);
            return Result::kEvent;
          }
        }
      }
    } else if (first == static_cast<unsigned char>(kEsc)) {
      used = Escape(more, event);
      if (used == 0) return Result::kNeedMore;
      buffer_.erase(0, used);
      if (event->key == Key::PasteStart) paste_ = true;
      return Result::kEvent;
    } else if (first < 0x20 || first == 0x7F) {
      buffer_.erase(0, 1);
      switch (first) {
        case '\r':
        case '\n': *event = Make(Key::Enter); break;
        case '\t': *event = Make(Key::Tab); break;
        case 0x08:
        case 0x7F: *event = Make(Key::Backspace); break;
        // Ctrl with a letter, Ctrl+S and Ctrl+Q among them: characters
        // that the dialogs do not take.
        default: *event = CharacterEvent(first); break;
      }
      return Result::kEvent;
    }
    bool dropped = false;
    used = Character(0, more, event, &dropped);
    if (used == 0) return Result::kNeedMore;
    buffer_.erase(0, used);
    if (dropped) continue;
    return Result::kEvent;
  }
}

size_t Decoder::Escape(bool more, Event* event) {
  bool waiting = false;
  if (size_t used = DescribedAt(0, more, event, &waiting)) return used;
  if (waiting) return 0;
  if (buffer_.size() == 1) {
    if (more) return 0;
    *event = Make(Key::Escape);
    return 1;
  }
  const char second = buffer_[1];
  if (second == '[' || second == 'O') return Sequence(0, more, event);
  if (second == kEsc) {
    // ESC ESC [ ... is Alt with a key (rxvt, PuTTY); ESC ESC otherwise is
    // Escape twice.
    if (buffer_.size() == 2) {
      if (more) return 0;
      *event = Make(Key::Escape);
      return 1;
    }
    if (buffer_[2] == '[' || buffer_[2] == 'O') {
      const size_t used = Sequence(1, more, event);
      if (used == 0) return 0;
      event->modifiers |= kAlt;
      return 1 + used;
    }
    *event = Make(Key::Escape);
    return 1;
  }
  // ESC Tab is Shift+Tab on the Linux console.
  if (second == '\t') {
    *event = Make(Key::BackTab);
    return 2;
  }
  // Escape followed at once by a control key (Backspace, Enter, ...) is
  // Escape, then that key.
  if (static_cast<unsigned char>(second) < 0x20 || second == 0x7F) {
    *event = Make(Key::Escape);
    return 1;
  }
  // Escape before a character is Alt with it.
  bool dropped = false;
  Event character;
  const size_t used = Character(1, more, &character, &dropped);
  if (used == 0) return 0;
  if (dropped) {
    // No character follows: Escape, and the byte is dropped next.
    *event = Make(Key::Escape);
    return 1;
  }
  *event = character;
  event->modifiers |= kAlt;
  return 1 + used;
}

size_t Decoder::Sequence(size_t at, bool more, Event* event) {
  return buffer_[at + 1] == '[' ? Csi(at, more, event) : Ss3(at, more, event);
}

size_t Decoder::Csi(size_t at, bool more, Event* event) {
  const size_t size = buffer_.size();
  // What is held is all there is of a sequence that was cut short: dropped
  // whole.
  auto cut = [&]() -> size_t {
    if (more) return 0;
    *event = Make(Key::Ignored);
    return size - at;
  };
  size_t i = at + 2;
  if (i >= size) return cut();
  const char c = buffer_[i];
  if (c == '[') {
    // The Linux console's F1 to F5: ESC [ [ A to E.
    if (i + 1 >= size) return cut();
    const char letter = buffer_[i + 1];
    *event = letter >= 'A' && letter <= 'E' ? Function(letter - 'A' + 1) : Make(Key::Ignored);
    return i + 2 - at;
  }
  if (c == 'M') {
    // The mouse in its first encoding: ESC [ M, then button, column and
    // row, each a byte of 32 more.
    if (i + 3 >= size) return cut();
    const int code = static_cast<unsigned char>(buffer_[i + 1]) - 32;
    const int col = static_cast<unsigned char>(buffer_[i + 2]) - 33;
    const int row = static_cast<unsigned char>(buffer_[i + 3]) - 33;
    *event = MouseReport(code < 0 ? 0 : code, col, row, false);
    return i + 4 - at;
  }
  size_t j = i;
  while (j < size && buffer_[j] >= 0x30 && buffer_[j] <= 0x3F) ++j;
  size_t k = j;
  while (k < size && buffer_[k] >= 0x20 && buffer_[k] <= 0x2F) ++k;
  // A sequence longer than any terminal sends is noise: dropped as far as
  // it goes.
  if (k - at > 64) {
    *event = Make(Key::Ignored);
    return k - at;
  }
  if (k >= size) return cut();
  const char final = buffer_[k];
  if (final < 0x40 || final > 0x7E) {
    // Not a sequence after all: what was read of it goes, the byte that
    // broke it is read afresh.
    *event = Make(Key::Ignored);
    return k - at;
  }
  const size_t used = k + 1 - at;
  std::string parameters = buffer_.substr(i, j - i);
  const std::string intermediates = buffer_.substr(j, k - j);
  char marker = 0;
  if (!parameters.empty() && parameters[0] >= '<' && parameters[0] <= '?') {
    marker = parameters[0];
    parameters.erase(0, 1);
  }
  const std::vector<int> numbers = Numbers(parameters);
  *event = Make(Key::Ignored);
  if (marker == '<' && intermediates.empty() && (final == 'M' || final == 'm')) {
    // The mouse in SGR's encoding: ESC [ < button ; column ; row M (m when
    // released).
    *event = MouseReport(std::max(0, At(numbers, 0)), At(numbers, 1) - 1, At(numbers, 2) - 1, final == 'm');
    return used;
  }
  if (marker == '?' && intermediates == "$" && final == 'y') {
    // The answer to "is bracketed paste on?": 1 set, 3 set for good.
    if (At(numbers, 0) == 2004) {
      *event = Make(Key::PasteMode);
      event->pasteWasOn = At(numbers, 1) == 1 || At(numbers, 1) == 3;
    }
    return used;
  }
  if (marker == '?' && intermediates.empty() && final == 'c') {
    *event = Make(Key::Attributes);
    return used;
  }
  if (marker != 0 || !intermediates.empty()) return used;
  const unsigned modifiers = Modifiers(At(numbers, 1));
  if (CommonFinal(final, modifiers, event)) return used;
  switch (final) {
    case 'Z': *event = Make(Key::BackTab, modifiers & ~kShift); break;
    case '~':
      *event = At(numbers, 0) == 27 ? FromCode(At(numbers, 2), modifiers) : Tilde(At(numbers, 0), modifiers);
      break;
    case '^': *event = Tilde(At(numbers, 0), kCtrl); break;
    case '@': *event = Tilde(At(numbers, 0), kCtrl | kShift); break;
    case 'u': *event = FromCode(At(numbers, 0), modifiers); break;
    // rxvt's Shift with the arrows.
    case 'a':
    case 'b':
    case 'c':
    case 'd': *event = Arrow(static_cast<char>(final - 'a' + 'A'), kShift); break;
    default: break;  // focus reports (I, O) and the rest
  }
  return used;
}

size_t Decoder::Ss3(size_t at, bool more, Event* event) {
  const size_t size = buffer_.size();
  size_t i = at + 2;
  if (i >= size) {
    if (more) return 0;
    // ESC O alone is Alt+O.
    *event = CharacterEvent('O', kAlt);
    return 2;
  }
  size_t j = i;
  while (j < size && ((buffer_[j] >= '0' && buffer_[j] <= '9') || buffer_[j] == ';')) ++j;
  if (j >= size) {
    if (more) return 0;
    *event = Make(Key::Ignored);
    return size - at;
  }
  const char final = buffer_[j];
  if (final < 0x40 || final > 0x7E || j - at > 16) {
    if (j == i) {
      // ESC O and then no sequence: Alt+O, and what follows read afresh.
      *event = CharacterEvent('O', kAlt);
      return 2;
    }
    *event = Make(Key::Ignored);
    return j - at;
  }
  const std::vector<int> numbers = Numbers(buffer_.substr(i, j - i));
  const unsigned modifiers = Modifiers(numbers.size() > 1 ? At(numbers, 1) : At(numbers, 0));
  const size_t used = j + 1 - at;
  if (CommonFinal(final, modifiers, event)) return used;
  if (final == 'M') {
    *event = Make(Key::Enter, modifiers);
    event->keypad = true;
    return used;
  }
  if (final == 'I') {
    *event = Make(Key::Tab, modifiers);
    return used;
  }
  // The keypad in its application mode: its digits and signs.
  static const char kKeypad[] = "j*k+l,m-n.o/p0q1r2s3t4u5v6w7x8y9X=";
  for (size_t k = 0; kKeypad[k] != '\0'; k += 2) {
    if (kKeypad[k] == final) {
      *event = CharacterEvent(static_cast<char32_t>(kKeypad[k + 1]), modifiers, true);
      return used;
    }
  }
  // rxvt's Ctrl with the arrows.
  if (final >= 'a' && final <= 'd') {
    *event = Arrow(static_cast<char>(final - 'a' + 'A'), kCtrl);
    return used;
  }
  *event = Make(Key::Ignored);
  return used;
}

size_t Decoder::Character(size_t at, bool more, Event* event, bool* dropped) {
  std::mbstate_t state{};
  wchar_t wide = 0;
  const size_t length = std::mbrtowc(&wide, buffer_.data() + at, buffer_.size() - at, &state);
  if (length == static_cast<size_t>(-2)) {
    if (more) return 0;
    // Cut short: its first byte goes alone, what follows is read afresh.
    *dropped = true;
    return 1;
  }
  if (length == static_cast<size_t>(-1)) {
    // No character of the terminal's set begins here: this byte alone goes.
    *dropped = true;
    return 1;
  }
  *event = CharacterEvent(static_cast<char32_t>(wide));
  return length == 0 ? 1 : length;
}

size_t Decoder::DescribedAt(size_t at, bool more, Event* event, bool* waiting) const {
  size_t best = 0;
  for (const Described& described : described_) {
    const std::string& sequence = described.sequence;
    const size_t have = buffer_.size() - at;
    if (have >= sequence.size()) {
      if (sequence.size() > best && buffer_.compare(at, sequence.size(), sequence) == 0) {
        best = sequence.size();
        *event = described.event;
      }
    } else if (more && sequence.compare(0, have, buffer_, at, have) == 0) {
      *waiting = true;
    }
  }
  // A longer one of the description's may still come.
  if (*waiting) return 0;
  return best;
}

}  // namespace keys
}  // namespace ui
}  // namespace platform
