#include "pulse_daemon.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

PulseDaemon::PulseDaemon(std::vector<std::string> modules) : modules_(std::move(modules)) {
  char pattern[] = "/tmp/lornic-pulse.XXXXXX";
  if (mkdtemp(pattern)) dir_ = pattern;
  server_ = "unix:" + dir_ + "/native";
}

PulseDaemon::~PulseDaemon() {
  Stop();
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

bool PulseDaemon::Start(std::string* error) {
  if (dir_.empty()) {
    *error = "no directory for the daemon";
    return false;
  }
  std::filesystem::create_directories(dir_ + "/home");
  std::filesystem::create_directories(dir_ + "/runtime");
  // Only the modules named here: no sound card, no session bus, no saved
  // state of an earlier run.
  std::ofstream script(dir_ + "/daemon.pa");
  script << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << dir_ << "/native\n";
  for (const std::string& m : modules_) script << (m.rfind("module-", 0) == 0 ? "load-module " : "") << m << "\n";
  script.close();

  std::vector<std::string> env = {"HOME=" + dir_ + "/home",
                                  "XDG_CONFIG_HOME=" + dir_ + "/home",
                                  "XDG_RUNTIME_DIR=" + dir_ + "/runtime",
                                  "PULSE_RUNTIME_PATH=" + dir_ + "/runtime",
                                  "PULSE_STATE_PATH=" + dir_ + "/runtime",
                                  "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                                  "LC_ALL=C"};
  std::vector<std::string> args = {"pulseaudio",
                                   "-n",
                                   "-F",
                                   dir_ + "/daemon.pa",
                                   "--daemonize=no",
                                   "--exit-idle-time=-1",
                                   "--use-pid-file=no",
                                   "--disallow-exit",
                                   "--log-target=file:" + dir_ + "/daemon.log"};
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) {
    *error = "pulseaudio cannot be started (pulseaudio package)";
    return false;
  }
  pid_ = pid;
  setenv("PULSE_SERVER", server_.c_str(), 1);
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::ifstream log(dir_ + "/daemon.log");
      *error = "pulseaudio ended at start:\n" + std::string(std::istreambuf_iterator<char>(log), {});
      return false;
    }
    int answer = 0;
    Shell("pactl info >/dev/null 2>&1", &answer);
    if (answer == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *error = "pulseaudio does not answer on " + server_;
  return false;
}

void PulseDaemon::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string Shell(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen(("LC_ALL=C " + command).c_str(), "r");
  if (!pipe) {
    if (status) *status = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int result = pclose(pipe);
  if (status) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return out;
}
