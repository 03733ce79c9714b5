#include "signals.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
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

void OnEndingSignal(int signal) {
  const GiveBack& back = g_GiveBack;
  if (back.fd >= 0) {
    size_t done = 0;
    while (done < back.length) {
      ssize_t wrote = write(back.fd, back.bytes + done, back.length - done);
      if (wrote <= 0) break;
      done += static_cast<size_t>(wrote);
    }
    if (back.hasModes) tcsetattr(back.fd, TCSADRAIN, &back.modes);
  }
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

void Install() {
  static bool installed = false;
  if (installed) return;
  installed = true;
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
}

void GiveBackOnSignal(int fd, const struct termios* modes, const std::string& bytes) {
  Busy held;
  GiveBack& back = g_GiveBack;
  back.fd = modes || !bytes.empty() ? fd : -1;
  back.hasModes = modes != nullptr;
  if (modes) back.modes = *modes;
  back.length = std::min(bytes.size(), sizeof back.bytes);
  std::memcpy(back.bytes, bytes.data(), back.length);
}

}  // namespace signals
}  // namespace ui
}  // namespace platform
