#include "sound_server.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

// The words of a module line, a quoted value ('...') kept whole without its
// quotes.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (char c : line) {
    if (c == '\'') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

// PipeWire has no module-null-source: a null sink that is a virtual source
// stands for it, with the name and description asked for.
std::string OnPipeWire(const std::string& line) {
  std::vector<std::string> words = Words(line);
  if (words.empty() || words[0] != "module-null-source") return line;
  std::string name, description;
  for (const std::string& w : words) {
    if (w.rfind("source_name=", 0) == 0) name = w.substr(12);
    if (w.rfind("description=", 0) == 0) description = w.substr(12);
  }
  return "module-null-sink sink_name=" + name + " media.class=Audio/Source/Virtual sink_properties=device.description=" +
         description;
}

std::string Run(std::vector<std::string> args, int* status) {
  int out[2];
  if (pipe(out) != 0) {
    if (status) *status = -1;
    return "";
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1 /* O_WRONLY */, 0);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while (spawned == 0 && (n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int result = 0;
  if (spawned == 0) waitpid(pid, &result, 0);
  if (status) *status = spawned != 0 ? -1 : WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return text;
}

}  // namespace

SoundServer::SoundServer(Kind kind, std::vector<std::string> modules) : kind_(kind), modules_(std::move(modules)) {
  char pattern[] = "/tmp/lornic-sound.XXXXXX";
  if (mkdtemp(pattern)) dir_ = pattern;
  server_ = kind_ == PulseAudio ? "unix:" + dir_ + "/native" : "unix:" + dir_ + "/runtime/pulse/native";
}

SoundServer::~SoundServer() {
  Stop();
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

SoundServer::Kind SoundServer::FromEnvironment() {
  const char* chosen = std::getenv("VELMORA_TEST_SOUND_SERVER");
  return chosen && std::strcmp(chosen, "pipewire") == 0 ? PipeWire : PulseAudio;
}

const char* SoundServer::NameOf(Kind kind) { return kind == PipeWire ? "PipeWire" : "PulseAudio"; }

bool SoundServer::Spawn(const std::string& name, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, std::string* error) {
  std::vector<std::string> a = args, e = env;
  std::vector<char*> argv, envp;
  for (std::string& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (std::string& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string log = dir_ + "/" + name + ".log";
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), 01101 /* O_WRONLY | O_CREAT | O_TRUNC */, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    *error = args[0] + " cannot be started (scripts/deps.sh installs it)";
    return false;
  }
  processes_.push_back({name, pid});
  return true;
}

std::string SoundServer::Log(const std::string& name) const {
  std::ifstream log(dir_ + "/" + name + ".log");
  std::stringstream text;
  text << log.rdbuf();
  return text.str();
}

bool SoundServer::Start(std::string* error) {
  if (dir_.empty()) {
    *error = "no directory for the sound server";
    return false;
  }
  std::filesystem::create_directories(dir_ + "/home");
  std::filesystem::create_directories(dir_ + "/runtime");
  setenv("PULSE_SERVER", server_.c_str(), 1);
  bool started = kind_ == PulseAudio ? StartPulseAudio(error) : StartPipeWire(error);
  if (!started) Stop();
  return started;
}

bool SoundServer::StartPulseAudio(std::string* error) {
  // Only the modules named here: no sound card, no session bus, no saved
  // state of an earlier run.
  std::ofstream script(dir_ + "/daemon.pa");
  script << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << dir_ << "/native\n";
  for (const std::string& m : modules_) script << (m.rfind("module-", 0) == 0 ? "load-module " : "") << m << "\n";
  script.close();
  // Room for many devices: the daemon holds itself to 256 descriptors
  // unless its configuration says otherwise, about 60 null devices' worth.
  std::ofstream(dir_ + "/daemon.conf") << "rlimit-nofile = 4096\n";
  std::vector<std::string> env = {"HOME=" + dir_ + "/home",
                                  "XDG_CONFIG_HOME=" + dir_ + "/home",
                                  "XDG_RUNTIME_DIR=" + dir_ + "/runtime",
                                  "PULSE_RUNTIME_PATH=" + dir_ + "/runtime",
                                  "PULSE_STATE_PATH=" + dir_ + "/runtime",
                                  "PULSE_CONFIG=" + dir_ + "/daemon.conf",
                                  "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                                  "LC_ALL=C"};
  if (!Spawn("pulseaudio",
             {"pulseaudio", "-n", "-F", dir_ + "/daemon.pa", "--daemonize=no", "--exit-idle-time=-1",
              "--use-pid-file=no", "--disallow-exit", "--log-target=stderr"},
             env, error)) {
    return false;
  }
  return WaitForAnswer(error);
}

bool SoundServer::StartPipeWire(std::string* error) {
  const std::string runtime = dir_ + "/runtime";
  const std::string bus = "unix:path=" + runtime + "/bus";
  std::vector<std::string> env = {"HOME=" + dir_ + "/home",
                                  "XDG_CONFIG_HOME=" + dir_ + "/home/.config",
                                  "XDG_STATE_HOME=" + dir_ + "/home/.state",
                                  "XDG_RUNTIME_DIR=" + runtime,
                                  "DBUS_SESSION_BUS_ADDRESS=" + bus,
                                  "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
                                  "LC_ALL=C"};
  // wireplumber, the session manager, wants a session bus: one of its own.
  if (!Spawn("dbus-daemon", {"dbus-daemon", "--session", "--address=" + bus, "--nofork", "--nopidfile"}, env, error)) {
    return false;
  }
  for (int i = 0; i < 250 && !std::filesystem::exists(runtime + "/bus"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!Spawn("pipewire", {"pipewire"}, env, error)) return false;
  for (int i = 0; i < 250 && !std::filesystem::exists(runtime + "/pipewire-0"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Its Bluetooth part asks systemd-logind which seat is active, and where
  // no logind runs (a container, a chroot) that stops wireplumber as it
  // starts. The tests' server has no Bluetooth: that part stays off.
  const std::string bluetooth = dir_ + "/home/.config/wireplumber/bluetooth.lua.d";
  std::filesystem::create_directories(bluetooth);
  std::ofstream(bluetooth + "/90-enable-all.lua") << "-- no Bluetooth for the tests' server\n";
  if (!Spawn("wireplumber", {"wireplumber"}, env, error)) return false;
  if (!Spawn("pipewire-pulse", {"pipewire-pulse"}, env, error)) return false;
  if (!WaitForAnswer(error)) return false;
  for (const std::string& m : modules_) {
    int status = -1;
    if (m.rfind("module-", 0) == 0) {
      status = LoadModule(m).empty() ? 1 : 0;
    } else {
      Pactl(Words(m), &status);
    }
    if (status != 0) {
      *error = "pipewire-pulse refuses: " + m;
      return false;
    }
    // A default is taken by the session manager a moment later.
    std::vector<std::string> words = Words(m);
    if (words.size() == 2 && words[0].rfind("set-default-", 0) == 0) {
      std::string ask = "get-default-" + words[0].substr(12);
      int tries = 0;
      while (Pactl({ask}) != words[1] + "\n" && ++tries < 200) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  return true;
}

std::string SoundServer::LoadModule(const std::string& module) {
  std::string line = kind_ == PipeWire ? OnPipeWire(module) : module;
  size_t space = line.find(' ');
  std::vector<std::string> args = {"load-module", line.substr(0, space)};
  if (space != std::string::npos) args.push_back(line.substr(space + 1));
  int status = -1;
  std::string index = Pactl(args, &status);
  while (!index.empty() && (index.back() == '\n' || index.back() == ' ')) index.pop_back();
  return status == 0 ? index : "";
}

void SoundServer::UnloadModule(const std::string& index) { Pactl({"unload-module", index}); }

bool SoundServer::WaitForAnswer(std::string* error) {
  const Process& speaker = processes_.back();
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (waitpid(speaker.pid, &status, WNOHANG) == speaker.pid) {
      processes_.pop_back();
      *error = speaker.name + " ended at start:\n" + Log(speaker.name);
      return false;
    }
    int answer = 0;
    Shell("pactl info >/dev/null 2>&1", &answer);
    if (answer == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *error = speaker.name + " does not answer on " + server_ + ":\n" + Log(speaker.name);
  return false;
}

void SoundServer::Stop() {
  Thaw();
  for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
    kill(it->pid, SIGTERM);
    int status = 0;
    waitpid(it->pid, &status, 0);
  }
  processes_.clear();
}

void SoundServer::Freeze() {
  if (!processes_.empty()) kill(processes_.back().pid, SIGSTOP);
}

void SoundServer::Thaw() {
  if (!processes_.empty()) kill(processes_.back().pid, SIGCONT);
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

std::string Pactl(const std::vector<std::string>& arguments, int* status) {
  std::vector<std::string> args = {"pactl"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  return Run(args, status);
}
