// The full-screen terminal front end: the program's dialogs drawn from their
// templates with ncurses, message boxes over them, and the Windows dialog
// keyboard (and the mouse, where the terminal reports it) turned into the
// dialog model's actions. It only shows and reads: every decision is the
// dialog procedure's, reached through Dialog's actions.
//
// Texts stay Windows-1251 everywhere else; they become the terminal's
// characters only here, one cell per byte, and typed characters go back to
// Windows-1251 before they reach the dialog. What the terminal sends is read
// here, not by curses: every sequence is taken whole (keys.h), and the
// mouse, bracketed paste and the terminal's answers with it.

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "charset.h"
#include "keys.h"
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

using Clock = std::chrono::steady_clock;
using keys::Key;
using screen::Box;
using screen::BoxButtonAt;
using screen::HasButton;
using screen::KeyHint;
using screen::OpenList;
using screen::Placed;
using screen::PlaceDialog;
using screen::PlaceList;

// How long Escape waits for the rest of a sequence it may begin, and a
// sequence begun for its end. A terminal sends a key's sequence in one
// write; a slow link may part it, and a sequence cut short is dropped whole
// rather than taken for Escape and characters.
const int kEscapeWaitMs = 100;
const int kSequenceWaitMs = 500;

// How long the keyboard must be quiet before a box takes an answer, and a
// dialog's OK a press, once they could be seen: a key held down repeats
// every 30 to 50 ms after a first pause of 250 to 660 ms (Windows' longest
// is a second), and a key typed before the picture reached the screen over
// a slow link comes within that time too. Browsers hold the buttons of
// their security prompts for about a second for the same reason.
const auto kQuiet = std::chrono::milliseconds(1000);

// The purge's progress is drawn at most this often: a purge deletes
// thousands of files a second.
const auto kProgressEvery = std::chrono::milliseconds(100);

// Keys that answer a box, or press a dialog's OK, wait until the keyboard
// has been quiet for kQuiet since they could first be seen (the box came
// up, the dialog came up or was drawn anew, OK was enabled). A key that
// comes sooner is dropped and the wait begins again, so a key held down
// never gets through. Ready is only set by a wait that saw no input for the
// time that was left, never by a key read late.
struct Guard {
  Clock::time_point since = Clock::now();
  bool ready = false;
  void Restart() {
    since = Clock::now();
    ready = false;
  }
  Clock::time_point Due() const { return since + kQuiet; }
};

// A dialog whose modal loop runs, and the guard of its OK.
struct Shown {
  Dialog* dialog;
  Guard guard;
  bool okEnabled = false;
};

// A box that is up, and the guard of its answer.
struct Asking {
  Box box;
  Guard guard;
};

// ---- What the operator is told of a purge --------------------------------------------

std::string Count(int64_t value) {
  // Thousands apart by a blank, as Russian writes them.
  std::string digits = std::to_string(value < 0 ? 0 : value);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), " ");
  return digits;
}

// The Russian noun for a count: 1 файл, 2 файла, 5 файлов.
const char* Files(int64_t count) {
  const int64_t tens = count % 100, ones = count % 10;
  if (ones == 1 && tens != 11) return "файл";
  if (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14)) return "файла";
  return "файлов";
}

// Bytes as a person reads them: in bytes, or in binary kilo-, mega- and
// gigabytes with one decimal after a comma.
std::string Size(int64_t bytes) {
  if (bytes < 1024) {
    const int64_t tens = bytes % 100, ones = bytes % 10;
    const char* unit = ones == 1 && tens != 11                              ? "байт"
                       : ones >= 2 && ones <= 4 && (tens < 12 || tens > 14) ? "байта"
                                                                            : "байт";
    return Count(bytes) + " " + unit;
  }
  static const char* const kUnits[] = {"КБ", "МБ", "ГБ", "ТБ"};
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  const int64_t tenths = static_cast<int64_t>(value * 10 + 0.5);
  return Count(tenths / 10) + "," + std::to_string(tenths % 10) + " " + kUnits[unit];
}

std::string Duration(double seconds) {
  const int64_t whole = static_cast<int64_t>(seconds + 0.5);
  if (whole < 60) return std::to_string(whole) + " с";
  return std::to_string(whole / 60) + " мин " + std::to_string(whole % 60) + " с";
}

// The status line (Windows-1251): the plan before the question, the
// progress while the purge runs, and what it deleted afterwards.
std::string StatusText(const PurgeStatus& status) {
  switch (status.stage) {
    case PurgeStatus::Stage::kPlanned: {
      std::string chosen;
      if (status.all) {
        chosen = "Все каналы (" + Count(static_cast<int64_t>(status.channels.size())) + ")";
      } else if (!status.channels.empty()) {
        chosen = "Канал №" + std::to_string(status.channels[0].number) + " «" + status.channels[0].name + "»";
      }
      return chosen + ": будет удалено " + Count(status.files) + " " + Files(status.files) + " томов, " +
             Size(status.bytes);
    }
    case PurgeStatus::Stage::kRunning: {
      std::string text = "Удалено " + Count(status.filesDone) + " из " + Count(status.files) + " " +
                         Files(status.files) + ", " + Size(status.bytesDone) + " из " + Size(status.bytes);
      if (status.secondsLeft >= 0) text += "; осталось ~" + Duration(status.secondsLeft);
      return text;
    }
    case PurgeStatus::Stage::kFinished: {
      std::string text = "Удалено " + Count(status.filesDone) + " " + Files(status.filesDone) + " томов";
      if (status.filesDone != status.files) text += " из " + Count(status.files);
      return text + ", освобождено " + Size(status.bytesDone);
    }
    default: return std::string();
  }
}

// The front end's own box of keys (F1).
const char kHelpCaption[] = "Клавиши";
const char kHelpText[] =
    "Tab, Shift+Tab — к следующему и предыдущему элементу окна.\n"
    "Стрелки — выбор среди переключателей и в списке.\n"
    "Alt+Down, F4 — открыть список; Enter, Esc — закрыть его.\n"
    "Пробел — нажать кнопку, на которой стоит курсор.\n"
    "Enter — нажать кнопку, отмеченную «< >».\n"
    "Esc — отмена.\n"
    "В окне с вопросом: Д или Y — да, Н или N — нет.\n"
    "Ответ на вопрос и кнопка OK принимаются после секунды покоя клавиатуры: удержанная клавиша их не нажмёт.\n"
    "Ctrl+C — выход из программы.";

// ---- The front end -------------------------------------------------------------------

class Terminal : public FrontEnd {
 public:
  bool Start();
  int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) override;
  void RunDialog(Dialog& dialog) override;
  void DialogChanged(Dialog& dialog) override;
  void PurgeChanged(const PurgeStatus& status) override;
  // Between two platform calls, and when a wait for a key is interrupted: a
  // resize, or the return from Ctrl+Z, that came while a handler runs (a
  // purge) is drawn at once, not at the next key.
  void FollowResize();
  // What is written as the terminal is given back: mouse reports off, and
  // bracketed paste on again where it was.
  std::string GiveBackExtra() const;

 private:
  enum class Got { kEvent, kTimeout, kGone };
  // The next event, or a timeout once the deadline (where given) passes,
  // or the end of the terminal's input.
  Got NextEvent(keys::Event* event, const Clock::time_point* deadline);
  void Draw();
  // Draws a picture the person has not seen yet (a dialog or box that
  // comes up, the screen after Ctrl+Z or a resize), dropping what was
  // typed before it; the guard of what is on top begins anew.
  void Show();
  Shown* Find(const Dialog& dialog);
  // Whether a key (Enter, Space) would press the dialog's OK.
  bool PressesOk(const Dialog& dialog, const keys::Event& event) const;
  void TrackOk(Shown& shown);
  void DialogEvent(Shown& shown, const keys::Event& event);
  void DialogMouse(Shown& shown, const keys::Event& event);
  int BoxEvent(Box& box, const keys::Event& event);
  // The box of keys: F1 opens it; while it is up, every key goes to it and
  // the ones that close it close it. True for a key it took.
  bool Help(const keys::Event& event);
  Control* ControlAt(Dialog& dialog, int row, int col) const;
  std::vector<KeyHint> Hints() const;
  // Throws away what was typed and not read; the terminal's answers among
  // it are taken.
  void DropTyped();
  // Takes the terminal's answers (whether bracketed paste was on, what it
  // is): true for one of them, which is no key.
  bool Answer(const keys::Event& event);
  // What a signal that ends the program gives back, as it stands now.
  void PrepareGiveBack();

  SCREEN* screen_ = nullptr;
  keys::Decoder decoder_;
  std::vector<std::unique_ptr<Shown>> shown_;  // the dialogs whose modal loop runs, in order
  std::vector<Asking*> asking_;                // the boxes up, the last one on top
  std::unique_ptr<Box> help_;
  bool tooSmall_ = false;
  bool drawing_ = false;
  bool shownAgain_ = false;  // Show() drew a picture anew since the last wait
  bool mouse_ = false;
  bool pasteWasOn_ = false;
  std::string giveBack_, takeBack_;
  struct termios shellModes_;
  // A mouse button pressed over this control (or box button) and not yet
  // released: a click is a press and a release over the same thing.
  const void* pressed_ = nullptr;
  PurgeStatus status_;
  Clock::time_point statusDrawn_;
};

Terminal* g_Terminal = nullptr;

// Set by SIGWINCH; curses' own handler is called after ours.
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

void WriteOut(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) break;
    done += static_cast<size_t>(wrote);
  }
}

void RestoreTerminal() {
  // The program's last output (and a script's, after it) goes to the
  // terminal as it was before. A signal that ends the program meanwhile
  // gives back what endwin gives back; Ctrl+Z waits until it is done, and
  // then stops the program without taking the terminal again. What was
  // typed for the program and not read goes with it: none of it reaches
  // the shell.
  signals::StopsHeld held;
  if (!isendwin()) {
    if (g_Terminal) WriteOut(g_Terminal->GiveBackExtra());
    endwin();
  }
  tcflush(STDIN_FILENO, TCIFLUSH);
  signals::TakeBackOnContinue(nullptr, std::string());
  signals::GiveBackOnSignal(-1, nullptr, std::string());
}

// A capability of the terminal's description, or "" where it has none.
std::string Capability(const char* name) {
  char* value = tigetstr(const_cast<char*>(name));
  return value && value != reinterpret_cast<char*>(-1) ? value : "";
}

// Mouse reports: presses and releases, in SGR's encoding where the
// terminal knows it (else the first one comes, and is read too).
const char kMouseOn[] = "\033[?1000h\033[?1006h";
const char kMouseOff[] = "\033[?1006l\033[?1000l";
// Bracketed paste off: a standard private mode every VT100-like terminal
// takes or ignores.
const char kPasteOff[] = "\033[?2004l";
const char kPasteOn[] = "\033[?2004h";
const char kPasteAsked[] = "\033[?2004$p";

// What the terminal's description says, read by a screen of its own that
// writes nowhere, so the terminal sees nothing of the look: whether curses
// can place the cursor (one that cannot, dumb or a printing terminal, gets
// the line form instead), whether it reports the mouse and knows bracketed
// paste, and what giving the terminal back and taking it again write
// besides that.
struct Description {
  bool addressable = false;
  bool mouse = false;
  bool pasteKnown = false;
  std::string giveBack, takeBack, saveCursor;
};

Description Describe() {
  Description description;
  FILE* nowhere = std::fopen("/dev/null", "w");
  if (nowhere == nullptr) return description;
  if (SCREEN* probe = newterm(nullptr, nowhere, stdin)) {
    description.addressable = !Capability("cup").empty();
    description.mouse = !Capability("XM").empty() || !Capability("kmous").empty();
    description.pasteKnown = !Capability("BE").empty();
    // Attributes off, the cursor shown, the keypad's own mode, mouse
    // reports off, the main screen (below).
    description.giveBack = Capability("sgr0") + Capability("cnorm") + Capability("rmkx");
    // The alternate screen, bracketed paste off, mouse reports on, and the
    // cursor hidden (the next drawing shows it where it belongs).
    description.takeBack = Capability("smcup") + kPasteOff + (description.mouse ? kMouseOn : "") + Capability("civis");
    // Leaving the alternate screen restores the cursor it saved on the
    // way in (xterm's 1049); where the way in was never written, the
    // cursor saved here is the one restored, where it already is.
    if (!Capability("rmcup").empty()) description.saveCursor = Capability("sc");
    description.giveBack += std::string(description.mouse ? kMouseOff : "") + Capability("rmcup");
    endwin();
    delscreen(probe);
  }
  std::fclose(nowhere);
  return description;
}

std::string Terminal::GiveBackExtra() const {
  return std::string(mouse_ ? kMouseOff : "") + (pasteWasOn_ ? kPasteOn : "");
}

bool Terminal::Start() {
  // Ours before curses starts (also the look at the terminal's
  // description): it then leaves SIGINT, SIGTERM and SIGTSTP alone instead
  // of calling curses in handlers of its own.
  signals::Install();
  const Description description = Describe();
  if (!description.addressable) return false;
  if (tcgetattr(STDIN_FILENO, &shellModes_) != 0) return false;
  mouse_ = description.mouse;
  giveBack_ = description.giveBack;
  takeBack_ = description.takeBack;
  // From here to the last change below, Ctrl+Z and a resize wait until
  // their handlers have all they need; a signal that ends the program
  // finds what to give back from the first change on: the shell's modes,
  // and everything curses writes to take the terminal, undone.
  signals::StopsHeld held;
  PrepareGiveBack();
  if (!description.saveCursor.empty()) WriteOut(description.saveCursor);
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
  // Ctrl+S and Ctrl+Q are keys here, not flow control: a frozen screen
  // with keys still acting unseen would be worse than none. The shell's
  // modes, with flow control as it was, come back with endwin.
  struct termios modes;
  if (tcgetattr(STDIN_FILENO, &modes) == 0) {
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
    def_prog_mode();
  }
  decoder_ = keys::Decoder(keys::DescribedKeys());
  // A paste that came as keys would start with Escape: bracketed paste is
  // off while the program holds the terminal (and a paste that comes
  // bracketed all the same is text); the mouse reports clicks. Whether
  // bracketed paste was on is asked first (DECRQM, where the description
  // knows the mode: a terminal that does not would show the question's
  // letters); xterm answers, tmux does not. The answer is read with the
  // keys and decides what the end gives back.
  WriteOut(std::string(description.pasteKnown ? kPasteAsked : "") + kPasteOff + (mouse_ ? kMouseOn : ""));
  screen::SetUpColours();
  curs_set(0);
  struct termios ours;
  if (tcgetattr(STDIN_FILENO, &ours) == 0) signals::TakeBackOnContinue(&ours, takeBack_);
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

void Terminal::PrepareGiveBack() {
  signals::GiveBackOnSignal(STDOUT_FILENO, &shellModes_, giveBack_ + (pasteWasOn_ ? kPasteOn : ""));
}

void Terminal::DropTyped() {
  decoder_.Clear();
  keys::Decoder typed;
  for (;;) {
    struct pollfd fd = {STDIN_FILENO, POLLIN, 0};
    if (poll(&fd, 1, 0) <= 0 || !(fd.revents & POLLIN)) break;
    char bytes[512];
    const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
    if (got <= 0) break;
    typed.Feed(bytes, static_cast<size_t>(got));
    // Keys are dropped as they are decoded (a long paste holds no more
    // than a read's worth at a time).
    keys::Event event;
    while (typed.Next(true, &event) == keys::Decoder::Result::kEvent) Answer(event);
  }
  keys::Event event;
  while (typed.Next(false, &event) == keys::Decoder::Result::kEvent) Answer(event);
}

bool Terminal::Answer(const keys::Event& event) {
  if (event.key == Key::PasteMode) {
    // What the end gives back follows it.
    pasteWasOn_ = event.pasteWasOn;
    signals::StopsHeld held;
    PrepareGiveBack();
    return true;
  }
  return event.key == Key::Attributes;
}

Terminal::Got Terminal::NextEvent(keys::Event* event, const Clock::time_point* deadline) {
  for (;;) {
    // The return from Ctrl+Z, or a resize, is drawn before any key is
    // read: a key is only ever taken for the picture on the screen. The
    // caller hears of it, as its wait for a quiet keyboard begins anew.
    FollowResize();
    if (shownAgain_) {
      shownAgain_ = false;
      return Got::kTimeout;
    }
    const keys::Decoder::Result result = decoder_.Next(true, event);
    if (result == keys::Decoder::Result::kEvent) {
      if (Answer(*event)) continue;
      return Got::kEvent;
    }
    int timeout = -1;
    if (result == keys::Decoder::Result::kNeedMore) {
      timeout = decoder_.EscapeAlone() ? kEscapeWaitMs : kSequenceWaitMs;
    } else if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      timeout = static_cast<int>(std::max<int64_t>(0, left + 1));
    }
    bool quiet = false;
    {
      // Waiting for a person: the signals that end the program come through.
      signals::Waiting waiting;
      // The handlers wake this wait whenever they come, also just before it
      // begins. Only the end of the terminal ends the input: it is what the
      // terminal itself says once nothing more is to be read.
      struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals::WakeFd(), POLLIN, 0}};
      const int ready = poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return Got::kGone;
      }
      if (ready == 0) {
        quiet = true;
      } else if (fds[0].revents & POLLIN) {
        char bytes[512];
        const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
        if (got > 0) {
          decoder_.Feed(bytes, static_cast<size_t>(got));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          return Got::kGone;
        }
      } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        return Got::kGone;
      }
    }
    if (!quiet) continue;
    if (result == keys::Decoder::Result::kNeedMore) {
      // Nothing more came: what is held is taken as it stands.
      if (decoder_.Next(false, event) == keys::Decoder::Result::kEvent && !Answer(*event)) return Got::kEvent;
      continue;
    }
    return Got::kTimeout;
  }
}

void Terminal::FollowResize() {
  if (drawing_) return;
  signals::DrainWake();
  if (shown_.empty() && asking_.empty()) return;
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
  // What is on top takes no answer (a box) or press of its OK (a dialog)
  // until the keyboard has been quiet after this picture: drawn so.
  if (!asking_.empty()) {
    asking_.back()->guard.Restart();
    asking_.back()->box.ready = false;
  } else if (!shown_.empty()) {
    shown_.back()->guard.Restart();
  }
  Draw();
  // Keys that came before this picture was on the screen were pressed for
  // one the person no longer sees (or never saw: typed while the program
  // was stopped, or while the screen was blank or laid out anew): they are
  // dropped, not taken for this one. Dropped after the drawing, not
  // before: a key is lost rather than taken unseen.
  DropTyped();
  pressed_ = nullptr;
  shownAgain_ = true;
  // The quiet is counted from the moment the picture is there.
  if (!asking_.empty()) {
    asking_.back()->guard.Restart();
  } else if (!shown_.empty()) {
    shown_.back()->guard.Restart();
  }
}

std::vector<KeyHint> Terminal::Hints() const {
  std::vector<KeyHint> hints;
  if (help_) return {{"Esc", "Закрыть справку"}};
  if (!asking_.empty()) {
    const Asking& top = *asking_.back();
    if (!top.guard.ready) return {{"…", "Ответ будет принят через секунду покоя клавиатуры"}};
    hints.push_back({"F1", "Справка"});
    if (HasButton(top.box, IDYES)) hints.push_back({"Д", "Да"});
    if (HasButton(top.box, IDNO)) hints.push_back({"Н", "Нет"});
    hints.push_back({"Enter", ButtonLabel(top.box.buttons[top.box.focus])});
    if (HasButton(top.box, IDCANCEL) || top.box.buttons.size() == 1) hints.push_back({"Esc", "Закрыть"});
    return hints;
  }
  if (shown_.empty()) return hints;
  const Shown& top = *shown_.back();
  const Dialog& dialog = *top.dialog;
  hints.push_back({"F1", "Справка"});
  if (dialog.focus && dialog.focus->kind == ControlKind::ComboBox && dialog.focus->dropped) {
    hints.push_back({"Enter", "Выбрать"});
    hints.push_back({"Esc", "Закрыть список"});
    return hints;
  }
  hints.push_back({"Tab", "Далее"});
  const Control* enter = dialog.EnterButton();
  std::string pressed = enter ? enter->text : std::string("OK");
  std::string shownLabel;
  for (size_t i = 0; i < pressed.size(); ++i) {
    if (pressed[i] == '&' && i + 1 < pressed.size()) ++i;
    shownLabel.push_back(pressed[i]);
  }
  if (!enter || enter->enabled) {
    const bool ok = enter ? enter->id == IDOK : true;
    hints.push_back({"Enter", shownLabel + (ok && !top.guard.ready ? " (через секунду)" : "")});
  }
  hints.push_back({"Esc", "Отмена"});
  return hints;
}

void Terminal::Draw() {
  screen::Picture picture;
  for (const auto& shown : shown_) {
    picture.dialogs.push_back(shown->dialog);
    // An OK that takes no press yet looks as a disabled button does.
    if (!shown->guard.ready) {
      if (Control* ok = shown->dialog->Find(IDOK)) picture.waiting.push_back(ok);
    }
  }
  for (Asking* asking : asking_) picture.boxes.push_back(&asking->box);
  picture.status = StatusText(status_);
  picture.keys = Hints();
  picture.help = help_.get();
  drawing_ = true;
  tooSmall_ = !screen::Draw(picture);
  drawing_ = false;
}

Shown* Terminal::Find(const Dialog& dialog) {
  for (auto& shown : shown_) {
    if (shown->dialog == &dialog) return shown.get();
  }
  return nullptr;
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

bool Terminal::PressesOk(const Dialog& dialog, const keys::Event& event) const {
  if (!dialog.TakesInput()) return false;
  const Control* focus = dialog.focus;
  if (event.key == Key::Enter) {
    if (focus && focus->kind == ControlKind::ComboBox && focus->dropped) return false;
    // The button Enter presses, or the dialog's OK where it has none.
    const Control* button = dialog.EnterButton();
    return button ? button->id == IDOK && button->enabled && button->visible : true;
  }
  if (event.key == Key::Character && event.character == U' ' && event.modifiers == 0) {
    return focus && focus->kind == ControlKind::PushButton && focus->id == IDOK && focus->enabled;
  }
  return false;
}

void Terminal::TrackOk(Shown& shown) {
  // An OK that comes to be enabled (the purge button, once the word is
  // confirmed) could not be seen enabled before: its guard begins.
  const Control* ok = shown.dialog->Find(IDOK);
  const bool enabled = ok && ok->enabled && ok->visible;
  if (enabled && !shown.okEnabled) shown.guard.Restart();
  shown.okEnabled = enabled;
}

void Terminal::DialogMouse(Shown& shown, const keys::Event& event) {
  Dialog& dialog = *shown.dialog;
  // The left button only (a release the report does not name is its).
  if (event.button != 0 && event.button != -1) return;
  const bool press = event.press;
  const bool release = event.release;
  Placed placed = PlaceDialog(dialog);

  // An open list takes the click: an entry is chosen, and a click anywhere
  // else closes it.
  Control* focus = dialog.focus;
  if (focus && focus->kind == ControlKind::ComboBox && focus->dropped) {
    if (!press) return;
    OpenList list = PlaceList(*focus, placed);
    int index = list.first + (event.row - list.top);
    if (event.row >= list.top && event.row < list.top + list.shown && event.col >= list.left &&
        event.col < list.left + list.cols && index < static_cast<int>(focus->items.size())) {
      dialog.Select(*focus, index);
    } else {
      dialog.Click(*focus);
    }
    pressed_ = nullptr;
    return;
  }
  Control* control = ControlAt(dialog, event.row, event.col);
  const void* target = control;
  // The close box in the caption closes the dialog as Escape does.
  static const int kCloseBox = 0;
  if ((dialog.style & WS_SYSMENU) && event.row == placed.top && event.col >= placed.left + placed.cols - 5 &&
      event.col < placed.left + placed.cols - 2) {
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
  // A click on OK before it could be seen is dropped as a key would be.
  if (control->id == IDOK && dialog.CanClick(*control) && !shown.guard.ready) {
    shown.guard.Restart();
    return;
  }
  // The model refuses a disabled control, as Windows refuses the click.
  dialog.Click(*control);
}

void Terminal::DialogEvent(Shown& shown, const keys::Event& event) {
  Dialog& dialog = *shown.dialog;
  Control* focus = dialog.focus;
  const bool onList = focus && focus->kind == ControlKind::ComboBox;
  const bool alt = (event.modifiers & keys::kAlt) != 0;
  if (PressesOk(dialog, event) && !shown.guard.ready) {
    // Held down, or typed before OK could be seen: dropped, and the
    // keyboard must be quiet again.
    shown.guard.Restart();
    return;
  }
  switch (event.key) {
    case Key::Mouse: DialogMouse(shown, event); return;
    case Key::Character: {
      // Alt with a letter is a mnemonic, and the templates mark none: as
      // on Windows, nothing. Ctrl with one is no character either.
      if (alt || (event.modifiers & keys::kCtrl)) return;
      const char32_t c = event.character;
      if (c == U' ' && !decoder_.InPaste()) {
        dialog.Space();
        return;
      }
      // Control characters (Ctrl+S, a line end inside a paste) are typed
      // into nothing.
      if (c < 0x20 || c == 0x7F) return;
      const int byte = Cp1251FromUnicode(c);
      if (byte >= 0x20) dialog.Type(static_cast<char>(byte));
      return;
    }
    case Key::Enter:
      if (!alt) dialog.Enter();
      return;
    case Key::Escape: dialog.Escape(); return;
    case Key::Tab:
      if (!alt) dialog.Tab(false);
      return;
    case Key::BackTab: dialog.Tab(true); return;
    case Key::Backspace: dialog.Erase(); return;
    case Key::Delete:
      // The whole text selected (after Tab): Delete takes it.
      if (focus && focus->kind == ControlKind::Edit && focus->selectAll) dialog.Erase();
      return;
    case Key::Up:
    case Key::Down:
      // Alt+Down and Alt+Up open and close a drop-down list.
      if (alt) {
        if (onList) dialog.Click(*focus);
        return;
      }
      dialog.Arrow(event.key == Key::Up ? -1 : 1);
      return;
    case Key::Left:
    case Key::Right:
      if (!alt) dialog.Arrow(event.key == Key::Left ? -1 : 1);
      return;
    case Key::Home:
    case Key::End:
    case Key::PageUp:
    case Key::PageDown: {
      // In a list: its first and last entries, a page up and down.
      if (!onList) return;
      const int count = static_cast<int>(focus->items.size());
      const int page = std::max(1, screen::PlaceList(*focus, PlaceDialog(dialog)).shown - 1);
      const int step = event.key == Key::Home     ? -count
                       : event.key == Key::End    ? count
                       : event.key == Key::PageUp ? -page
                                                  : page;
      dialog.Arrow(step);
      return;
    }
    case Key::Function:
      // F4 opens and closes a drop-down list (F1 is the front end's own).
      if (event.function == 4 && onList) dialog.Click(*focus);
      return;
    default:
      // The keypad's middle, Insert, the rest of the F keys, and every
      // sequence that means nothing here: ignored whole.
      return;
  }
}

int Terminal::BoxEvent(Box& box, const keys::Event& event) {
  const size_t count = box.buttons.size();
  const bool plain = (event.modifiers & (keys::kCtrl | keys::kShift)) == 0;
  switch (event.key) {
    case Key::BackTab:
    case Key::Left:
    case Key::Up: box.focus = (box.focus + count - 1) % count; return 0;
    case Key::Tab:
    case Key::Right:
    case Key::Down: box.focus = (box.focus + 1) % count; return 0;
    case Key::Home: box.focus = 0; return 0;
    case Key::End: box.focus = count - 1; return 0;
    case Key::Enter: return plain ? box.buttons[box.focus] : 0;
    case Key::Escape:
      // Escape closes a box that has OK alone or a Cancel button; a yes/no
      // box must be answered.
      if (HasButton(box, IDCANCEL)) return IDCANCEL;
      if (count == 1 && box.buttons[0] == IDOK) return IDOK;
      return 0;
    case Key::Mouse: {
      if (event.button != 0 && event.button != -1) return 0;
      int at = BoxButtonAt(box, event.row, event.col);
      const void* target = at >= 0 ? &box.buttons[static_cast<size_t>(at)] : nullptr;
      if (event.press) pressed_ = target;
      if (event.release && target && target == pressed_) {
        pressed_ = nullptr;
        return box.buttons[static_cast<size_t>(at)];
      }
      if (event.release) pressed_ = nullptr;
      return 0;
    }
    case Key::Character:
      // The buttons' letters, also with Alt (as their mnemonics).
      switch (event.character) {
        case U' ': return event.modifiers == 0 ? box.buttons[box.focus] : 0;
        case U'y':
        case U'Y':
        case U'\x0434':  // д
        case U'\x0414':  // Д
          return plain && HasButton(box, IDYES) ? IDYES : 0;
        case U'n':
        case U'N':
        case U'\x043D':  // н
        case U'\x041D':  // Н
          return plain && HasButton(box, IDNO) ? IDNO : 0;
        default: return 0;
      }
    default: return 0;
  }
}

bool Terminal::Help(const keys::Event& event) {
  const bool f1 = event.key == Key::Function && event.function == 1;
  if (help_) {
    // Up, it takes every key: the ones that close it close it.
    if (f1 || event.key == Key::Escape || event.key == Key::Enter ||
        (event.key == Key::Character && event.character == U' ') || (event.key == Key::Mouse && event.release)) {
      help_.reset();
      Draw();
    }
    return true;
  }
  if (!f1) return false;
  help_.reset(new Box);
  help_->caption = kHelpCaption;
  help_->text = kHelpText;
  help_->type = MB_OK | MB_ICONINFORMATION;
  help_->buttons = {IDOK};
  Draw();
  return true;
}

int Terminal::ShowMessageBox(HWND, const std::string& text, const std::string& caption, UINT type) {
  Asking asking;
  asking.box.caption = caption;
  asking.box.text = text;
  asking.box.type = type;
  asking.box.buttons = BoxButtons(type);
  asking_.push_back(&asking);
  // Keys pressed before the box was there do not answer it, nor do keys
  // that come before the keyboard has been quiet a moment after it: a
  // purge is confirmed by a key pressed for the question on the screen.
  Show();
  int answer = 0;
  while (answer == 0) {
    keys::Event event;
    const Clock::time_point due = asking.guard.Due();
    // (A box on a terminal too small for it is not seen: no time counts.)
    const Got got = NextEvent(&event, asking.guard.ready || tooSmall_ ? nullptr : &due);
    if (got == Got::kGone) {
      // Input that has ended gives the answer closing the box would give,
      // as the line form does.
      answer = DefaultAnswer(type);
      break;
    }
    if (got == Got::kTimeout) {
      // Quiet for the moment after the box could be seen.
      if (!asking.guard.ready && !tooSmall_ && Clock::now() >= due) {
        asking.guard.ready = asking.box.ready = true;
        Draw();
      }
      continue;
    }
    // What cannot be seen cannot be answered: while the terminal is too
    // small, only a resize counts.
    if (tooSmall_ || Help(event)) continue;
    if (!asking.guard.ready) {
      asking.guard.Restart();
      continue;
    }
    answer = BoxEvent(asking.box, event);
    Draw();
  }
  asking_.pop_back();
  pressed_ = nullptr;
  // The dialog under it is seen anew: its OK waits for a quiet keyboard
  // again.
  if (asking_.empty() && !shown_.empty()) shown_.back()->guard.Restart();
  Draw();
  return answer;
}

void Terminal::RunDialog(Dialog& dialog) {
  shown_.push_back(std::unique_ptr<Shown>(new Shown{&dialog, Guard(), false}));
  Shown& shown = *shown_.back();
  TrackOk(shown);
  // Keys typed ahead (a second Enter on the password dialog) are not taken
  // for a dialog that was not on the screen yet.
  Show();
  while (!dialog.ended) {
    keys::Event event;
    const Clock::time_point due = shown.guard.Due();
    const Got got = NextEvent(&event, shown.guard.ready || tooSmall_ ? nullptr : &due);
    // Input that has ended leaves the dialog to be closed as Escape closes
    // it.
    if (got == Got::kGone) break;
    if (got == Got::kTimeout) {
      if (!shown.guard.ready && !tooSmall_ && Clock::now() >= due) {
        shown.guard.ready = true;
        Draw();
      }
      continue;
    }
    // What cannot be seen cannot be answered: while the terminal is too
    // small for the dialog, only a resize counts.
    if (tooSmall_ || Help(event)) continue;
    DialogEvent(shown, event);
    TrackOk(shown);
    Draw();
  }
  shown_.pop_back();
  pressed_ = nullptr;
  Draw();
}

void Terminal::DialogChanged(Dialog& dialog) {
  // Controls change while a handler runs (the purge moves the progress bar
  // channel by channel): what is on the screen follows at once. A dialog
  // still in WM_INITDIALOG is not on the screen yet.
  if (Shown* shown = Find(dialog)) {
    TrackOk(*shown);
    Draw();
  }
}

void Terminal::PurgeChanged(const PurgeStatus& status) {
  const bool stage = status.stage != status_.stage;
  status_ = status;
  if (shown_.empty() && asking_.empty()) return;
  // Each file is told; the screen follows a few times a second.
  const Clock::time_point now = Clock::now();
  if (!stage && now - statusDrawn_ < kProgressEvery) return;
  statusDrawn_ = now;
  if (!drawing_) Draw();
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
