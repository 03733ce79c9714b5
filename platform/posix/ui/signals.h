// The signals by which a person or the system asks the program to end
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT), and the terminal given back when one
// of them ends it.
//
// On Windows a dialog procedure busy with a message (a purge that runs in
// the handler of its button) takes no input until it returns: nothing can
// stop it half way. Here the same holds for those signals: they are held
// while a dialog procedure handles a message and let through only while
// the program waits for a person (a key, a line, an answer to a box). A
// signal held during a purge ends the program at the next wait, or as the
// handler returns, once every chosen channel is done.
#pragma once

#include <termios.h>

#include <csignal>
#include <string>

namespace platform {
namespace ui {
namespace signals {

// Holds the signals for its lifetime (nests).
class Busy {
 public:
  Busy();
  ~Busy();
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;

 private:
  sigset_t previous_;
};

// Lets the signals through for its lifetime: the program waits for a person.
class Waiting {
 public:
  Waiting();
  ~Waiting();
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

 private:
  sigset_t previous_;
};

// Holds Ctrl+Z (SIGTSTP) and resizes (SIGWINCH) for its lifetime, while
// the terminal is taken or given back: they come through once what their
// handlers give back and take again is complete. (The signals that end the
// program are not held then: what they give back is in place before the
// first change, so a start-up that hangs on its output can still be
// ended.)
class StopsHeld {
 public:
  StopsHeld();
  ~StopsHeld();
  StopsHeld(const StopsHeld&) = delete;
  StopsHeld& operator=(const StopsHeld&) = delete;

 private:
  sigset_t previous_;
};

// Whether the signal ends the program: not where it was ignored when the
// program started (nohup, a job in the background), which it stays.
bool Ends(int signal);

// From now on, one of the signals first gives the terminal back as
// GiveBackOnSignal last described it, then ends the program as the signal
// asks (its default action). Idempotent.
void Install();

// What a signal's end gives back: `bytes` written to `fd` (leaving the
// alternate screen, mouse reports off, ...) and the terminal modes `modes`
// set on it; what was typed and not read is thrown away, so that nothing
// typed for the program reaches the shell. Kept in memory the handler may read; no curses call runs in a
// signal handler. Null modes and empty bytes forget it.
void GiveBackOnSignal(int fd, const struct termios* modes, const std::string& bytes);

// Ctrl+Z (SIGTSTP): the terminal given back as above, the program stopped;
// when it is continued, `again` is written and `modes` set to take the
// terminal back, and Continued() says so once, for a full redraw. Without
// a terminal taken, Ctrl+Z stops the program as usual.
void TakeBackOnContinue(const struct termios* modes, const std::string& again);
bool Continued();
// Whether Continued() would say so, without taking it.
bool ContinuedPending();

// A wait for input wakes up for the return from Ctrl+Z and for a resize:
// this descriptor becomes readable when one comes (Install makes it).
// Wake() is what the handlers call; DrainWake() empties it once the
// waiter has looked.
int WakeFd();
void Wake();
void DrainWake();

}  // namespace signals
}  // namespace ui
}  // namespace platform
