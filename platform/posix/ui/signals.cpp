#include "signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {
namespace ui {
namespace signals {

namespace {

const int kEnding[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t EndingSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kEnding) sigaddset(&set, signal);
  return set;
}

// Read by the handler: plain memory, changed only while the signals are
// held, so the handler never sees it half written.
struct GiveBack {
  int fd = -1;
  bool hasModes = false;
  struct termios modes;
  char bytes[512];
  size_t length = 0;
};
GiveBack g_GiveBack;

struct TakeBack {
  bool active = false;
  struct termios modes;
  char bytes[512];
  size_t length = 0;
};
TakeBack g_TakeBack;
volatile sig_atomic_t g_Continued = 0;
int g_Wake[2] = {-1, -1};

void WriteAll(int fd, const char* bytes, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t wrote = write(fd, bytes + done, length - done);
    if (wrote <= 0) break;
    done += static_cast<size_t>(wrote);
  }
}

void GiveTheTerminalBack() {
  const GiveBack& back = g_GiveBack;
  if (back.fd < 0) return;
  WriteAll(back.fd, back.bytes, back.length);
  if (back.hasModes) tcsetattr(back.fd, TCSADRAIN, &back.modes);
  tcflush(back.fd, TCIFLUSH);
}

// Every signal whose handler reads what is given back held while it
// changes.
class HeldForChange {
 public:
  HeldForChange() {
    sigset_t set = EndingSet();
    sigaddset(&set, SIGTSTP);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~HeldForChange() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

void OnStop(int) {
  const int savedErrno = errno;
  const bool taken = g_TakeBack.active && g_GiveBack.fd >= 0;
  GiveTheTerminalBack();
  // Stopped here as Ctrl+Z stops any program; what follows runs when the
  // shell continues it.
  kill(getpid(), SIGSTOP);
  if (taken) {
    tcsetattr(g_GiveBack.fd, TCSADRAIN, &g_TakeBack.modes);
    WriteAll(g_GiveBack.fd, g_TakeBack.bytes, g_TakeBack.length);
    g_Continued = 1;
    Wake();
  }
  errno = savedErrno;
}

void OnEndingSignal(int signal) {
  GiveTheTerminalBack();
  // The default action, once this handler returns and the signal (held
  // while it runs) comes through again.
  struct sigaction fallback;
  std::memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

}  // namespace

Busy::Busy() {
  sigset_t set = EndingSet();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

Busy::~Busy() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

Waiting::Waiting() {
  sigset_t set = EndingSet();
  pthread_sigmask(SIG_UNBLOCK, &set, &previous_);
}

Waiting::~Waiting() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

StopsHeld::StopsHeld() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGWINCH);
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

StopsHeld::~StopsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

void Install() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  if (pipe2(g_Wake, O_CLOEXEC | O_NONBLOCK) != 0) g_Wake[0] = g_Wake[1] = -1;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnEndingSignal;
  // The others are held while one is handled: the terminal is given back
  // once.
  action.sa_mask = EndingSet();
  for (int signal : kEnding) {
    struct sigaction previous;
    sigaction(signal, nullptr, &previous);
    // A signal the program was started with ignored (nohup) stays ignored.
    if (previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
  struct sigaction stop;
  std::memset(&stop, 0, sizeof stop);
  stop.sa_handler = OnStop;
  sigemptyset(&stop.sa_mask);
  // What the program was writing or reading when it was stopped goes on
  // once it is continued: a line of the line form's output is not lost to
  // an interrupted write. (A wait for a key is woken all the same.)
  stop.sa_flags = SA_RESTART;
  struct sigaction previous;
  sigaction(SIGTSTP, nullptr, &previous);
  if (previous.sa_handler != SIG_IGN) sigaction(SIGTSTP, &stop, nullptr);
}

void GiveBackOnSignal(int fd, const struct termios* modes, const std::string& bytes) {
  HeldForChange held;
  GiveBack& back = g_GiveBack;
  back.fd = modes || !bytes.empty() ? fd : -1;
  back.hasModes = modes != nullptr;
  if (modes) back.modes = *modes;
  back.length = std::min(bytes.size(), sizeof back.bytes);
  std::memcpy(back.bytes, bytes.data(), back.length);
}

void TakeBackOnContinue(const struct termios* modes, const std::string& again) {
  HeldForChange held;
  TakeBack& back = g_TakeBack;
  back.active = modes != nullptr;
  if (modes) back.modes = *modes;
  back.length = std::min(again.size(), sizeof back.bytes);
  std::memcpy(back.bytes, again.data(), back.length);
}

bool Ends(int signal) {
  struct sigaction now;
  return sigaction(signal, nullptr, &now) == 0 && now.sa_handler != SIG_IGN;
}

bool ContinuedPending() { return g_Continued != 0; }

int WakeFd() { return g_Wake[0]; }

void Wake() {
  const int savedErrno = errno;
  if (g_Wake[1] >= 0) {
    const ssize_t written = write(g_Wake[1], "", 1);
    (void)written;  // a full pipe already wakes the waiter
  }
  errno = savedErrno;
}

void DrainWake() {
  char bytes[64];
  while (g_Wake[0] >= 0 && read(g_Wake[0], bytes, sizeof bytes) > 0) {
  }
}

bool Continued() {
  if (!g_Continued) return false;
  g_Continued = 0;
  return true;
}

}  // namespace signals
}  // namespace ui
}  // namespace platform
