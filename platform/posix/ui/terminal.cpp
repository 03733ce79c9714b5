// The full-screen terminal front end: the program's dialogs drawn from their
// templates with ncurses, message boxes over them, and the Windows dialog
// keyboard (and the mouse, where the terminal reports it) turned into the
// dialog model's actions. It only shows and reads: every decision is the
// dialog procedure's, reached through Dialog's actions.
//
// Texts stay Windows-1251 everywhere else; they become the terminal's
// characters only here, one cell per byte, and typed characters go back to
// Windows-1251 before they reach the dialog.

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <exception>
#include <string>
#include <vector>

#include "charset.h"
#include "platform/dialog.h"
#include "platform/fault.h"
#include "platform/terminal.h"
#include "signals.h"
#include "terminal_screen.h"

// After the platform headers: curses defines macros (TRUE, ERR, OK, ...)
// that must not reach them.
#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace platform {
namespace ui {

namespace {

using screen::Box;
using screen::BoxButtonAt;
using screen::HasButton;
using screen::LayOutBox;
using screen::OpenList;
using screen::Placed;
using screen::PlaceDialog;
using screen::PlaceList;

// ---- Keys ------------------------------------------------------------------------------

struct Key {
  bool function = false;  // a key code (KEY_...), else a character
  wint_t code = 0;
  bool gone = false;  // the terminal gives no more input
};

// The key codes of Alt+Down and Alt+Up, which open and close a drop-down
// list: the terminal's own where its description names them (kDN3, kUP3),
// else one of ours.
std::vector<int> g_DropKeys;

bool IsDropKey(const Key& key) {
  if (!key.function) return false;
  if (key.code == KEY_F(4)) return true;
  for (int code : g_DropKeys) {
    if (static_cast<int>(key.code) == code) return true;
  }
  return false;
}

void DefineDropKeys() {
  // What terminals send for Alt+Down and Alt+Up: the modifier form of the
  // cursor keys, or Escape before the key.
  static const char* const kSequences[] = {"\033[1;3B",  "\033[1;3A",  "\033\033[B",
                                           "\033\033[A", "\033\033OB", "\033\033OA"};
  int ours = KEY_MAX + 1;
  while (has_key(ours)) ++ours;
  g_DropKeys.push_back(ours);
  for (const char* sequence : kSequences) {
    int code = key_defined(sequence);
    if (code > 0) {
      g_DropKeys.push_back(code);
    } else if (code == 0) {
      define_key(sequence, ours);
    }
  }
}

// ---- The front end -------------------------------------------------------------------

class Terminal : public FrontEnd {
 public:
  bool Start();
  int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) override;
  void RunDialog(Dialog& dialog) override;
  void DialogChanged(Dialog& dialog) override;
  // Between two platform calls, and when a wait for a key is interrupted: a
  // resize, or the return from Ctrl+Z, that came while a handler runs (a
  // purge) is drawn at once, not at the next key.
  void FollowResize();

 private:
  void Draw();
  // Draws a picture the person has not seen yet (a dialog or box that
  // comes up, the screen after Ctrl+Z or a resize), dropping what was
  // typed before it.
  void Show();
  int NextCode(bool wait);
  Key ReadKey();
  void DialogKey(Dialog& dialog, const Key& key);
  void DialogMouse(Dialog& dialog);
  int BoxKey(Box& box, const Key& key);
  Control* ControlAt(Dialog& dialog, int row, int col) const;

  SCREEN* screen_ = nullptr;
  std::vector<Dialog*> shown_;  // the dialogs whose modal loop runs, in order
  std::vector<Box*> boxes_;     // the boxes up, the last one on top
  bool tooSmall_ = false;
  bool drawing_ = false;
  // A mouse button pressed over this control (or box button) and not yet
  // released: a click is a press and a release over the same thing.
  const void* pressed_ = nullptr;
  // Codes read but not yet taken (the bytes after a character, a key met
  // while the rest of a character was awaited).
  std::deque<int> queued_;
};

Terminal* g_Terminal = nullptr;

// Set by SIGWINCH; curses' own handler, called after ours, has its
// KEY_RESIZE come at the next key.
volatile sig_atomic_t g_Resized = 0;
struct sigaction g_CursesResize;

void OnResize(int signal) {
  g_Resized = 1;
  signals::Wake();
  if (g_CursesResize.sa_handler != SIG_DFL && g_CursesResize.sa_handler != SIG_IGN &&
      !(g_CursesResize.sa_flags & SA_SIGINFO) && g_CursesResize.sa_handler != nullptr) {
    g_CursesResize.sa_handler(signal);
  }
}

void RestoreTerminal() {
  // The program's last output (and a script's, after it) goes to the
  // terminal as it was before. A signal that ends the program meanwhile
  // gives back what endwin gives back; Ctrl+Z waits until it is done, and
  // then stops the program without taking the terminal again.
  signals::StopsHeld held;
  if (!isendwin()) endwin();
  signals::TakeBackOnContinue(nullptr, std::string());
  signals::GiveBackOnSignal(-1, nullptr, std::string());
}

// A capability of the terminal's description, or "" where it has none.
std::string Capability(const char* name) {
  char* value = tigetstr(const_cast<char*>(name));
  return value && value != reinterpret_cast<char*>(-1) ? value : "";
}

// What ending by a signal must write to give the terminal back as endwin
// would: attributes off, the cursor shown, the keypad's own mode, mouse
// reports off, the main screen.
std::string GiveBackBytes() {
  std::string bytes = Capability("sgr0") + Capability("cnorm") + Capability("rmkx");
  std::string mouse = Capability("XM");
  if (!mouse.empty()) {
    bytes += tiparm(mouse.c_str(), 0);
  } else if (!Capability("kmous").empty()) {
    bytes += "\033[?1000l";
  }
  return bytes + Capability("rmcup");
}

// What taking the terminal back after Ctrl+Z writes: the alternate screen,
// the keypad's application mode, mouse reports, the cursor hidden (the next
// drawing shows it where it belongs).
std::string TakeBackBytes() {
  std::string bytes = Capability("smcup") + Capability("smkx");
  std::string mouse = Capability("XM");
  if (!mouse.empty()) {
    bytes += tiparm(mouse.c_str(), 1);
  } else if (!Capability("kmous").empty()) {
    bytes += "\033[?1000h";
  }
  return bytes + Capability("civis");
}

// What the terminal's description says, read by a screen of its own that
// writes nowhere, so the terminal sees nothing of the look: whether curses
// can place the cursor (one that cannot, dumb or a printing terminal, gets
// the line form instead), and the bytes that give the terminal back and
// take it again, which the signal handlers must hold before curses changes
// anything.
struct Description {
  bool addressable = false;
  std::string giveBack, takeBack, saveCursor;
};

Description Describe() {
  Description description;
  FILE* nowhere = std::fopen("/dev/null", "w");
  if (nowhere == nullptr) return description;
  if (SCREEN* probe = newterm(nullptr, nowhere, stdin)) {
    description.addressable = !Capability("cup").empty();
    description.giveBack = GiveBackBytes();
    description.takeBack = TakeBackBytes();
    // Leaving the alternate screen restores the cursor it saved on the
    // way in (xterm's 1049); where the way in was never written, the
    // cursor saved here is the one restored, where it already is.
    if (!Capability("rmcup").empty()) description.saveCursor = Capability("sc");
    endwin();
    delscreen(probe);
  }
  std::fclose(nowhere);
  return description;
}

bool Terminal::Start() {
  // Ours before curses starts (also the look at the terminal's
  // description): it then leaves SIGINT, SIGTERM and SIGTSTP alone instead
  // of calling curses in handlers of its own.
  signals::Install();
  const Description description = Describe();
  if (!description.addressable) return false;
  struct termios shellModes;
  if (tcgetattr(STDIN_FILENO, &shellModes) != 0) return false;
  // From here to the last change below, Ctrl+Z and a resize wait until
  // their handlers have all they need; a signal that ends the program
  // finds what to give back from the first change on: the shell's modes,
  // and everything curses writes to take the terminal, undone.
  signals::StopsHeld held;
  signals::GiveBackOnSignal(STDOUT_FILENO, &shellModes, description.giveBack);
  if (!description.saveCursor.empty()) {
    const ssize_t written = write(STDOUT_FILENO, description.saveCursor.data(), description.saveCursor.size());
    (void)written;  // a terminal that takes nothing gets nothing else either
  }
  screen_ = newterm(nullptr, stdout, stdin);
  if (screen_ == nullptr) {
    signals::GiveBackOnSignal(-1, nullptr, std::string());
    return false;
  }
  set_term(screen_);
  std::atexit(RestoreTerminal);
  // A program that ends by an exception nobody catches does not reach the
  // handlers of exit: the terminal is given back before it aborts.
  static std::terminate_handler previous = std::set_terminate([] {
    RestoreTerminal();
    if (previous) previous();
    std::abort();
  });
  cbreak();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  // Ctrl+S and Ctrl+Q are keys here, not flow control: a frozen screen
  // with keys still acting unseen would be worse than none. The shell's
  // modes, with flow control as it was, come back with endwin.
  struct termios modes;
  if (tcgetattr(STDIN_FILENO, &modes) == 0) {
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    def_prog_mode();
  }
  // Escape answers at once, not after the second curses waits by default
  // for the rest of a key sequence.
  set_escdelay(25);
  mouseinterval(0);
  mousemask(BUTTON1_PRESSED | BUTTON1_RELEASED | BUTTON1_CLICKED, nullptr);
  DefineDropKeys();
  screen::SetUpColours();
  curs_set(0);
  struct termios ours;
  if (tcgetattr(STDIN_FILENO, &ours) == 0) signals::TakeBackOnContinue(&ours, description.takeBack);
  struct sigaction resize;
  std::memset(&resize, 0, sizeof resize);
  resize.sa_handler = OnResize;
  sigemptyset(&resize.sa_mask);
  // curses' output goes on where a resize interrupts it; the wait for a
  // key is woken all the same.
  resize.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &resize, &g_CursesResize);
  platform::fault::OnEveryCall([] {
    if (g_Terminal) g_Terminal->FollowResize();
  });
  return true;
}

const int kGone = -2;  // the terminal gives no more input
const int kNone = -3;  // nothing came in the moment waited

// The next code from the terminal: a byte, or a key code of curses. Without
// `wait`, only what comes within a moment (the rest of a character).
int Terminal::NextCode(bool wait) {
  if (!queued_.empty()) {
    int code = queued_.front();
    queued_.pop_front();
    return code;
  }
  // Waiting for a person: the signals that end the program come through.
  signals::Waiting waiting;
  if (!wait) {
    wtimeout(stdscr, 100);
    const int code = wgetch(stdscr);
    wtimeout(stdscr, -1);
    return code == ERR ? kNone : code;
  }
  int idle = 0;
  for (;;) {
    // The return from Ctrl+Z, or a resize, is drawn before any key is
    // read: a key is only ever taken for the picture on the screen.
    FollowResize();
    wtimeout(stdscr, 0);
    const int code = wgetch(stdscr);
    wtimeout(stdscr, -1);
    if (code != ERR) {
      if (code == KEY_RESIZE) g_Resized = 0;
      return code;
    }
    // Nothing to read: wait for a key, the return from Ctrl+Z or a resize.
    // The handlers wake this wait whenever they come, also just before it
    // begins. Only the end of the terminal ends the input: it is what the
    // terminal itself says once nothing more is to be read.
    struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals::WakeFd(), POLLIN, 0}};
    const int ready = poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
    if (ready <= 0 || (fds[1].fd >= 0 && fds[1].revents)) continue;
    if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return kGone;
    if (++idle > 1000) return kGone;  // readable, yet curses gives nothing, time after time
  }
}

Key Terminal::ReadKey() {
  for (;;) {
    const int code = NextCode(true);
    if (code == kGone) {
      Key gone;
      gone.gone = true;
      return gone;
    }
    // Escape stands alone: a key typed right after it is a key of its own.
    // (Alt+Down and Alt+Up come whole, as the codes DefineDropKeys gave
    // their sequences.)
    if (code >= KEY_MIN) return Key{true, static_cast<wint_t>(code)};
    // A character: its bytes decoded in the terminal's character set. A
    // byte that starts no character, or a character cut short, is dropped
    // alone, and what follows is read afresh.
    std::string bytes(1, static_cast<char>(code));
    while (!bytes.empty()) {
      std::mbstate_t state{};
      wchar_t wide = 0;
      const size_t used = std::mbrtowc(&wide, bytes.data(), bytes.size(), &state);
      if (used == static_cast<size_t>(-2)) {
        const int more = NextCode(false);
        if (more >= 0 && more < 0x100) {
          bytes.push_back(static_cast<char>(more));
          continue;
        }
        if (more != kNone) queued_.push_front(more);
        bytes.erase(0, 1);
      } else if (used == static_cast<size_t>(-1)) {
        bytes.erase(0, 1);
      } else {
        const size_t length = used == 0 ? 1 : used;
        for (size_t i = bytes.size(); i > length; --i) queued_.push_front(static_cast<unsigned char>(bytes[i - 1]));
        return Key{false, static_cast<wint_t>(wide)};
      }
    }
  }
}

void Terminal::FollowResize() {
  if (drawing_) return;
  signals::DrainWake();
  if (shown_.empty() && boxes_.empty()) return;
  const bool continued = signals::Continued();
  if (!continued && !g_Resized) return;
  if (g_Resized) {
    g_Resized = 0;
    struct winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
      resizeterm(size.ws_row, size.ws_col);
    }
  }
  // Back from Ctrl+Z: the screen holds nothing of ours any more.
  if (continued) clearok(curscr, TRUE);
  Show();
}

void Terminal::Show() {
  Draw();
  // Keys that came before this picture was on the screen were pressed for
  // one the person no longer sees (or never saw: typed while the program
  // was stopped, or while the screen was blank or laid out anew): they are
  // dropped, not taken for this one. Dropped after the drawing, not
  // before: a key is lost rather than taken unseen.
  flushinp();
  queued_.clear();
  pressed_ = nullptr;
}

void Terminal::Draw() {
  drawing_ = true;
  tooSmall_ = !screen::Draw(shown_, boxes_);
  drawing_ = false;
}

Control* Terminal::ControlAt(Dialog& dialog, int row, int col) const {
  Placed placed = PlaceDialog(dialog);
  for (const auto& control : dialog.controls) {
    if (!control->visible || !control->TakesInput()) continue;
    Cells cells = ControlCells(*control);
    int top = placed.clientTop() + cells.row, left = placed.clientLeft() + cells.col;
    if (row >= top && row < top + cells.rows && col >= left && col < left + cells.cols) return control.get();
  }
  return nullptr;
}

void Terminal::DialogMouse(Dialog& dialog) {
  MEVENT event;
  if (getmouse(&event) != OK) return;
  const bool press = event.bstate & BUTTON1_PRESSED;
  const bool release = event.bstate & (BUTTON1_RELEASED | BUTTON1_CLICKED);
  Placed placed = PlaceDialog(dialog);

  // An open list takes the click: an entry is chosen, and a click anywhere
  // else closes it.
  Control* focus = dialog.focus;
  if (focus && focus->kind == ControlKind::ComboBox && focus->dropped) {
    if (!press) return;
    OpenList list = PlaceList(*focus, placed);
    int index = list.first + (event.y - list.top);
    if (event.y >= list.top && event.y < list.top + list.shown && event.x >= list.left &&
        event.x < list.left + list.cols && index < static_cast<int>(focus->items.size())) {
      dialog.Select(*focus, index);
    } else {
      dialog.Click(*focus);
    }
    pressed_ = nullptr;
    return;
  }
  Control* control = ControlAt(dialog, event.y, event.x);
  const void* target = control;
  // The close box in the caption closes the dialog as Escape does.
  static const int kCloseBox = 0;
  if ((dialog.style & WS_SYSMENU) && event.y == placed.top && event.x >= placed.left + placed.cols - 5 &&
      event.x < placed.left + placed.cols - 2) {
    target = &kCloseBox;
  }
  if (press) pressed_ = target;
  if (!release || target == nullptr || target != pressed_) {
    if (release) pressed_ = nullptr;
    return;
  }
  pressed_ = nullptr;
  if (target == &kCloseBox) {
    dialog.Close();
    return;
  }
  // The model refuses a disabled control, as Windows refuses the click.
  dialog.Click(*control);
}

void Terminal::DialogKey(Dialog& dialog, const Key& key) {
  Control* focus = dialog.focus;
  const bool onList = focus && focus->kind == ControlKind::ComboBox;
  if (key.function) {
    switch (key.code) {
      case KEY_BTAB: dialog.Tab(true); return;
      case KEY_UP:
      case KEY_LEFT: dialog.Arrow(-1); return;
      case KEY_DOWN:
      case KEY_RIGHT: dialog.Arrow(1); return;
      case KEY_ENTER: dialog.Enter(); return;
      case KEY_BACKSPACE: dialog.Erase(); return;
      case KEY_MOUSE: DialogMouse(dialog); return;
      default:
        // F4, Alt+Down and Alt+Up open and close a drop-down list.
        if (IsDropKey(key) && onList) dialog.Click(*focus);
        return;
    }
  }
  switch (key.code) {
    case L'\t': dialog.Tab(false); return;
    case L'\r':
    case L'\n': dialog.Enter(); return;
    case 27: dialog.Escape(); return;
    case 8:
    case 127: dialog.Erase(); return;
    case L' ': dialog.Space(); return;
    default: {
      if (key.code < 0x20 || key.code == 0x7F) return;
      int byte = Cp1251FromUnicode(key.code);
      if (byte >= 0x20) dialog.Type(static_cast<char>(byte));
      return;
    }
  }
}

int Terminal::BoxKey(Box& box, const Key& key) {
  const size_t count = box.buttons.size();
  if (key.function) {
    switch (key.code) {
      case KEY_BTAB:
      case KEY_LEFT:
      case KEY_UP: box.focus = (box.focus + count - 1) % count; return 0;
      case KEY_RIGHT:
      case KEY_DOWN: box.focus = (box.focus + 1) % count; return 0;
      case KEY_ENTER: return box.buttons[box.focus];
      case KEY_MOUSE: {
        MEVENT event;
        if (getmouse(&event) != OK) return 0;
        int at = BoxButtonAt(box, event.y, event.x);
        const void* target = at >= 0 ? &box.buttons[static_cast<size_t>(at)] : nullptr;
        if (event.bstate & BUTTON1_PRESSED) pressed_ = target;
        if ((event.bstate & (BUTTON1_RELEASED | BUTTON1_CLICKED)) && target && target == pressed_) {
          pressed_ = nullptr;
          return box.buttons[static_cast<size_t>(at)];
        }
        return 0;
      }
      default: return 0;
    }
  }
  switch (key.code) {
    case L'\t': box.focus = (box.focus + 1) % count; return 0;
    case L'\r':
    case L'\n':
    case L' ': return box.buttons[box.focus];
    case 27:
      // Escape closes a box that has OK alone or a Cancel button; a yes/no
      // box must be answered.
      if (HasButton(box, IDCANCEL)) return IDCANCEL;
      if (count == 1 && box.buttons[0] == IDOK) return IDOK;
      return 0;
    case L'y':
    case L'Y':
    case 0x0434:  // д
    case 0x0414:  // Д
      return HasButton(box, IDYES) ? IDYES : 0;
    case L'n':
    case L'N':
    case 0x043D:  // н
    case 0x041D:  // Н
      return HasButton(box, IDNO) ? IDNO : 0;
    default: return 0;
  }
}

int Terminal::ShowMessageBox(HWND, const std::string& text, const std::string& caption, UINT type) {
  Box box;
  box.caption = caption;
  box.text = text;
  box.type = type;
  box.buttons = BoxButtons(type);
  boxes_.push_back(&box);
  // Keys pressed before the box was there do not answer it: a purge is
  // confirmed by a key pressed while its question is on the screen.
  Show();
  int answer = 0;
  for (bool first = true; answer == 0; first = false) {
    if (!first) Draw();
    Key key = ReadKey();
    // Input that has ended gives the answer closing the box would give, as
    // the line form does.
    if (key.gone) answer = DefaultAnswer(type);
    if (key.gone || (tooSmall_ && !(key.function && key.code == KEY_RESIZE))) continue;
    answer = BoxKey(box, key);
  }
  boxes_.pop_back();
  pressed_ = nullptr;
  Draw();
  return answer;
}

void Terminal::RunDialog(Dialog& dialog) {
  shown_.push_back(&dialog);
  // Keys typed ahead (a second Enter on the password dialog) are not taken
  // for a dialog that was not on the screen yet.
  Show();
  for (bool first = true; !dialog.ended; first = false) {
    if (!first) Draw();
    Key key = ReadKey();
    // Input that has ended leaves the dialog to be closed as Escape closes
    // it.
    if (key.gone) break;
    // What cannot be seen cannot be answered: while the terminal is too
    // small for the dialog, only a resize counts.
    if (tooSmall_ || (key.function && key.code == KEY_RESIZE)) continue;
    DialogKey(dialog, key);
  }
  shown_.pop_back();
  pressed_ = nullptr;
  Draw();
}

void Terminal::DialogChanged(Dialog& dialog) {
  // Controls change while a handler runs (the purge moves the progress bar
  // channel by channel): what is on the screen follows at once. A dialog
  // still in WM_INITDIALOG is not on the screen yet.
  for (Dialog* shown : shown_) {
    if (shown == &dialog) {
      Draw();
      return;
    }
  }
}

}  // namespace

FrontEnd* TerminalFrontEnd() {
  if (g_Terminal) return g_Terminal;
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return nullptr;
  // Only the character type follows the environment: curses needs it for
  // the terminal's characters, while number formats and the rest stay the C
  // library's defaults that the program's files are written with. The
  // terminal gets its own character set (UTF-8, KOI8-R, Windows-1251, ...);
  // where the environment names none that can show Cyrillic (C, POSIX, no
  // locale), UTF-8.
  if (!charset::UseForCurses()) return nullptr;
  // A terminal curses has no description of, or one that cannot place the
  // cursor: the line form serves.
  auto* terminal = new Terminal;
  if (!terminal->Start()) {
    delete terminal;
    return nullptr;
  }
  g_Terminal = terminal;
  return g_Terminal;
}

}  // namespace ui
}  // namespace platform
