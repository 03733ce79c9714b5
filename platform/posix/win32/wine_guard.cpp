// Named mutexes that Windows programs under Wine see too.
//
// A Windows program under Wine sees the named objects of its prefix's Wine
// server and nothing else: not the lock file of a named mutex of this layer
// (sync.cpp). The recorder runs under Wine, so a mutex made here is made in
// the Wine server of every prefix the recorder may run in as well: the
// prefix the current directory lies in (the recorder's own directory, as
// the directory's path stands on disk and as the shell reached it), and the
// prefix WINEPREFIX or ~/.wine names. A small Windows program
// (vastel-guard.exe, platform/posix/wine/guard.c) is started there with
// `wine`, as the prefix's owner where the program runs as root (Wine refuses
// to run in a prefix of another user); it creates the mutex, says what
// became of it, and holds it until its standard input reaches end of file.
// The other end of that pipe stays open in this process until the handle is
// closed, so the name is held as long as the process lives and let go when
// it ends, however it ends.
//
// Where the answer cannot be had (no wine, no helper, a prefix of another
// user while not root, no answer in time), the call fails: a program that
// cannot tell whether the recorder runs must not go on as if it did not.
// Without a prefix nothing is started.
//
// Which Wine server a client meets: Debian's Wine keeps a server's socket in
// a directory under TMPDIR whose name it writes into the prefix, and a
// client with another TMPDIR does not find that server and starts a second
// one for the same prefix, whose named objects the first one's programs do
// not see. So the helper meets each server that runs for the prefix with
// that server's TMPDIR (a server's current directory is its socket's
// directory), and where none runs, starts one the way a program started
// from the owner's session would: with this process's TMPDIR for its own
// prefix, with none for another user's.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "internal.h"

extern char** environ;

namespace platform {
namespace posix {

namespace {

const char kHelperName[] = "vastel-guard.exe";
// A prefix whose Wine was upgraded is brought up to date by the first
// program started in it, which takes tens of seconds.
const int kDefaultTimeoutMs = 60000;
// After this long without an answer the terminal is told what is awaited.
const int kProgressAfterMs = 1000;

long long NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A path or a name as the terminal may be shown it: every control
// character, C1 (U+0080-U+009F) included, and every byte that is no
// UTF-8 as '?'.
std::string Shown(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool whole = length > 0 && i + length <= text.size();
    for (size_t k = 1; whole && k < length; ++k) whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (!whole || c < 0x20 || c == 0x7F || (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
      out += '?';
      i += whole ? length : 1;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  return out;
}

// (GNU's <errno.h> names the program as it was started.)
const char* ProgramName() { return ::program_invocation_short_name; }

// The Wine prefix holding the directory (itself or one above it), or "".
std::string PrefixAbove(std::string directory) {
  while (!directory.empty() && directory[0] == '/') {
    if (IsWinePrefix(directory)) return directory;
    if (directory == "/") break;
    directory = ParentOf(directory);
  }
  return std::string();
}

struct Prefix {
  std::string path;
  struct stat st;
};

// The prefixes the recorder may run in: the current directory's (on disk,
// and as the shell reached it through links), and WINEPREFIX's or
// ~/.wine, each once.
std::vector<Prefix> PrefixesToGuard() {
  std::vector<std::string> candidates;
  if (char* cwd = getcwd(nullptr, 0)) {
    candidates.push_back(PrefixAbove(cwd));
    std::free(cwd);
  }
  struct stat here, shell;
  const char* pwd = std::getenv("PWD");
  if (pwd && pwd[0] == '/' && stat(".", &here) == 0 && stat(pwd, &shell) == 0 && SameFile(here, shell)) {
    candidates.push_back(PrefixAbove(pwd));
  }
  const std::string named = WinePrefix();
  if (IsWinePrefix(named)) candidates.push_back(named);
  std::vector<Prefix> prefixes;
  for (const std::string& path : candidates) {
    Prefix prefix{path, {}};
    if (path.empty() || stat(path.c_str(), &prefix.st) != 0) continue;
    bool known = false;
    for (const Prefix& other : prefixes) known = known || SameFile(other.st, prefix.st);
    if (!known) prefixes.push_back(prefix);
  }
  return prefixes;
}

// The directories under which the Wine servers of the prefix that run now
// keep their sockets (what TMPDIR was for each), found by the servers'
// current directories, "server-<device>-<inode>" of the prefix.
std::vector<std::string> RunningServersTmp(const Prefix& prefix) {
  char name[64];
  std::snprintf(name, sizeof name, "/server-%llx-%llx", static_cast<unsigned long long>(prefix.st.st_dev),
                static_cast<unsigned long long>(prefix.st.st_ino));
  const size_t nameLength = std::strlen(name);
  std::vector<std::string> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (struct dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const std::string link = std::string("/proc/") + entry->d_name + "/cwd";
    char target[PATH_MAX];
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= static_cast<ssize_t>(nameLength)) continue;
    target[length] = '\0';
    std::string directory(target);
    if (directory.compare(directory.size() - nameLength, nameLength, name) != 0) continue;
    struct stat socket;
    if (stat((directory + "/socket").c_str(), &socket) != 0 || !S_ISSOCK(socket.st_mode)) continue;
    std::string tmp = ParentOf(ParentOf(directory));
    bool known = false;
    for (const std::string& other : found) known = known || other == tmp;
    if (!known) found.push_back(tmp);
  }
  closedir(proc);
  return found;
}

std::string FindProgram(const char* program) {
  const char* path = std::getenv("PATH");
  std::string directories = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= directories.size()) {
    size_t end = directories.find(':', start);
    if (end == std::string::npos) end = directories.size();
    std::string directory = directories.substr(start, end - start);
    if (!directory.empty() && directory[0] == '/') {
      std::string candidate = directory + "/" + program;
      struct stat st;
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return std::string();
}

// The helper: VELMORA_GUARD_HELPER, else beside the program (its build
// directory) or where the package puts it (../libexec/vastel/ from the
// program's directory).
std::string HelperPath() {
  const char* named = std::getenv("VELMORA_GUARD_HELPER");
  if (named && *named) return access(named, R_OK) == 0 ? named : std::string();
  char self[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return std::string();
  self[length] = '\0';
  const std::string directory = ParentOf(self);
  for (const std::string& candidate :
       {directory + "/" + kHelperName, ParentOf(directory) + "/libexec/vastel/" + kHelperName}) {
    if (access(candidate.c_str(), R_OK) == 0) return candidate;
  }
  return std::string();
}

int TimeoutMs() {
  const char* set = std::getenv("VELMORA_GUARD_TIMEOUT_MS");
  if (set && *set) {
    char* end = nullptr;
    long value = std::strtol(set, &end, 10);
    if (*end == '\0' && value > 0 && value <= 3600000) return static_cast<int>(value);
  }
  return kDefaultTimeoutMs;
}

// Who the helper runs as: the prefix's owner.
struct Owner {
  bool other = false;  // not this process's user: switched to in the child
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  std::string name, home, shell;
};

// The owner of the prefix; false (with the error) where the helper cannot
// run as the owner.
bool OwnerOf(const Prefix& prefix, Owner* owner, DWORD* error, std::string* why) {
  owner->uid = prefix.st.st_uid;
  if (prefix.st.st_uid == geteuid()) return true;
  if (geteuid() != 0) {
    *error = ERROR_ACCESS_DENIED;
    *why = "the prefix belongs to another user (only root or its owner can hold the name there)";
    return false;
  }
  owner->other = true;
  std::vector<char> buffer(16384);
  struct passwd entry, *found = nullptr;
  if (getpwuid_r(prefix.st.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    owner->gid = found->pw_gid;
    owner->name = found->pw_name;
    owner->home = found->pw_dir ? found->pw_dir : "";
    owner->shell = found->pw_shell ? found->pw_shell : "";
    int count = 64;
    owner->groups.resize(count);
    if (getgrouplist(found->pw_name, found->pw_gid, owner->groups.data(), &count) < 0) {
      owner->groups.resize(count);
      getgrouplist(found->pw_name, found->pw_gid, owner->groups.data(), &count);
    }
    owner->groups.resize(count);
  } else {
    // A user the system does not list: the prefix's group, its home the
    // directory holding the prefix.
    owner->gid = prefix.st.st_gid;
    owner->groups.assign(1, prefix.st.st_gid);
    owner->name = std::to_string(prefix.st.st_uid);
    owner->home = ParentOf(prefix.path);
  }
  if (owner->home.empty()) owner->home = ParentOf(prefix.path);
  return true;
}

// The helper's environment: this process's own for its own prefix; for
// another user's, what a session of theirs would have (no display, no
// runtime directory of this user's).
std::vector<std::string> HelperEnvironment(const Prefix& prefix, const Owner& owner, const std::string* tmp) {
  std::vector<std::string> env;
  auto replaced = [](const char* entry) {
    for (const char* name : {"WINEPREFIX=", "WINEDEBUG=", "TMPDIR="}) {
      if (std::strncmp(entry, name, std::strlen(name)) == 0) return true;
    }
    return false;
  };
  if (!owner.other) {
    for (char** entry = environ; entry && *entry; ++entry) {
      if (!replaced(*entry)) env.push_back(*entry);
    }
    if (!tmp) {
      if (const char* own = std::getenv("TMPDIR")) env.push_back(std::string("TMPDIR=") + own);
    }
  } else {
    env.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
    env.push_back("HOME=" + owner.home);
    env.push_back("USER=" + owner.name);
    env.push_back("LOGNAME=" + owner.name);
    if (!owner.shell.empty()) env.push_back("SHELL=" + owner.shell);
    for (const char* name : {"LANG", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANGUAGE", "TZ"}) {
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
  }
  if (tmp) env.push_back("TMPDIR=" + *tmp);
  env.push_back("WINEPREFIX=" + prefix.path);
  // The helper's standard error goes nowhere: Wine need not write it.
  env.push_back("WINEDEBUG=-all");
  return env;
}

// One helper: started in one prefix (meeting one server), and what it said.
struct Launch {
  std::string prefix;
  pid_t pid = -1;
  int in = -1;   // the helper's standard input: held open while the name is held
  int out = -1;  // its report
  std::string said;
  bool answered = false;
  bool ended = false;  // reaped
  int status = 0;
};

enum class Answer { Created, Exists, Failed };

Answer Parse(const Launch& launch, DWORD* error) {
  const std::string& line = launch.said;
  if (line == "guard created") return Answer::Created;
  if (line == "guard exists") return Answer::Exists;
  if (line.compare(0, 13, "guard failed ") == 0) {
    *error = static_cast<DWORD>(std::strtoul(line.c_str() + 13, nullptr, 10));
    if (*error == 0) *error = ERROR_ACCESS_DENIED;
  } else {
    *error = ERROR_ACCESS_DENIED;
  }
  return Answer::Failed;
}

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Waits up to `ms` for the helper to end, then ends it.
void Reap(Launch& launch, int ms) {
  if (launch.pid <= 0 || launch.ended) return;
  const long long until = NowMs() + ms;
  for (;;) {
    pid_t done = waitpid(launch.pid, &launch.status, WNOHANG);
    if (done == launch.pid || (done < 0 && errno != EINTR)) break;
    if (NowMs() >= until) {
      kill(launch.pid, SIGKILL);
      waitpid(launch.pid, &launch.status, 0);
      break;
    }
    struct timespec pause = {0, 2 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  launch.ended = true;
}

// Lets the helper go: told by the end of its input, and waited for; one
// that gave no answer is not waited for.
void Stop(Launch& launch) {
  CloseFd(&launch.in);
  CloseFd(&launch.out);
  Reap(launch, launch.answered ? 5000 : 0);
}

// Starts the helper; false with the error when it could not be started.
bool Start(Launch& launch, const std::string& wine, const std::string& helper, const Prefix& prefix, const Owner& owner,
           const std::string* tmp, const std::string& ansiName) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  // The name goes into the pipe now, while its reading end is still ours:
  // written to a helper that has died, it would raise SIGPIPE here.
  static const char kHex[] = "0123456789abcdef";
  std::string line;
  for (unsigned char c : ansiName) {
    line += kHex[c >> 4];
    line += kHex[c & 15];
  }
  line += '\n';
  bool written = write(in[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
  int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
  // Everything the child needs is made before the fork: after it, only
  // calls that are safe in the child of a threaded process.
  std::vector<std::string> env = HelperEnvironment(prefix, owner, tmp);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(&entry[0]);
  envp.push_back(nullptr);
  std::string program = wine, argument = helper;
  char* argv[] = {const_cast<char*>("wine"), &argument[0], nullptr};
  static const char kNoExec[] = "guard cannot-start\n";
  static const char kNoUser[] = "guard cannot-switch\n";
  pid_t pid = (written && nothing >= 0) ? fork() : -1;
  if (pid == 0) {
    // Its own session: a Ctrl+C or a hang-up at the terminal reaches this
    // process, which may hold it while it purges, not the helper.
    setsid();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(nothing, 2);
    if (owner.other && (setgroups(owner.groups.size(), owner.groups.data()) != 0 || setgid(owner.gid) != 0 ||
                        setuid(owner.uid) != 0)) {
      (void)!write(1, kNoUser, sizeof kNoUser - 1);
      _exit(127);
    }
    (void)!chdir("/");
    // Nothing of this process's but the three: the Wine server started by
    // the helper keeps what it inherits for its whole life.
    if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
      for (int fd = 3; fd < 65536; ++fd) close(fd);
    }
    execve(program.c_str(), argv, envp.data());
    (void)!write(1, kNoExec, sizeof kNoExec - 1);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (nothing >= 0) close(nothing);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return false;
  }
  launch.pid = pid;
  launch.in = in[1];
  launch.out = out[0];
  launch.prefix = prefix.path;
  return true;
}

// Reads what the helpers say, until each has said its line, ended, or the
// time is up.
void AwaitAnswers(std::vector<Launch>& launches, const std::string& name) {
  const long long start = NowMs();
  const long long until = start + TimeoutMs();
  bool told = !isatty(2);  // only a terminal is told
  for (;;) {
    std::vector<struct pollfd> waiting;
    std::vector<Launch*> owners;
    for (Launch& launch : launches) {
      if (launch.answered || launch.out < 0) continue;
      waiting.push_back({launch.out, POLLIN, 0});
      owners.push_back(&launch);
    }
    const long long now = NowMs();
    if (waiting.empty() || now >= until) return;
    if (!told && now - start >= kProgressAfterMs) {
      std::fprintf(stderr, "%s: waiting for Wine to hold %s in %s...\n", ProgramName(), Shown(name).c_str(),
                   Shown(owners[0]->prefix).c_str());
      told = true;
    }
    // The helper's death is looked at every so often: the Wine server it
    // started keeps the report's pipe open, so no end of file tells of it.
    long long slice = std::min<long long>(until - now, 100);
    if (!told) slice = std::max<long long>(1, std::min<long long>(slice, start + kProgressAfterMs - now));
    poll(waiting.data(), waiting.size(), static_cast<int>(slice));
    for (size_t i = 0; i < waiting.size(); ++i) {
      Launch& launch = *owners[i];
      char chunk[256];
      ssize_t got = 0;
      if (waiting[i].revents & (POLLIN | POLLHUP | POLLERR)) got = read(launch.out, chunk, sizeof chunk);
      if (got > 0) launch.said.append(chunk, static_cast<size_t>(got));
      size_t end = launch.said.find('\n');
      if (end != std::string::npos) {
        launch.said.resize(end);
        launch.answered = true;
      } else if (got == 0 && (waiting[i].revents & POLLHUP)) {
        launch.answered = true;  // ended without a word
        Reap(launch, 1000);
      } else if (!launch.ended && waitpid(launch.pid, &launch.status, WNOHANG) == launch.pid) {
        launch.ended = true;
        // What it wrote before it ended is in the pipe already.
        int flags = fcntl(launch.out, F_GETFL);
        fcntl(launch.out, F_SETFL, flags | O_NONBLOCK);
        while ((got = read(launch.out, chunk, sizeof chunk)) > 0) launch.said.append(chunk, static_cast<size_t>(got));
        end = launch.said.find('\n');
        if (end != std::string::npos) launch.said.resize(end);
        launch.answered = true;
      }
    }
  }
}

// Why a helper gave no answer, for the terminal.
std::string NoAnswer(const Launch& launch) {
  if (launch.said == "guard cannot-start") return "wine could not be started";
  if (launch.said == "guard cannot-switch") return "the prefix's owner could not be taken on";
  if (!launch.answered) return "Wine gave no answer in time";
  if (launch.said.compare(0, 13, "guard failed ") == 0)
    return "Windows refused the name (error " + launch.said.substr(13) + ")";
  if (launch.ended && WIFEXITED(launch.status)) {
    return "wine ended without an answer (exit status " + std::to_string(WEXITSTATUS(launch.status)) + ")";
  }
  return "wine ended without an answer";
}

void Tell(const std::string& name, const std::string& prefix, const std::string& why) {
  std::fprintf(stderr, "%s: %s cannot be held in the Wine prefix %s: %s\n", ProgramName(), Shown(name).c_str(),
               Shown(prefix).c_str(), Shown(why).c_str());
}

}  // namespace

void ReleaseInWine(std::vector<WineHold>& holds) {
  for (WineHold& hold : holds) {
    Launch launch;
    launch.pid = hold.pid;
    launch.in = hold.in;
    launch.answered = true;
    Stop(launch);
  }
  holds.clear();
}

DWORD HoldInWine(const std::string& ansiName, std::vector<WineHold>* holds) {
  const std::vector<Prefix> prefixes = PrefixesToGuard();
  if (prefixes.empty()) return ERROR_SUCCESS;
  const std::string name = DiskName(ansiName);
  const std::string wine = FindProgram("wine");
  const std::string helper = HelperPath();
  std::vector<Launch> launches;
  DWORD error = ERROR_SUCCESS;
  for (const Prefix& prefix : prefixes) {
    std::string why;
    Owner owner;
    if (wine.empty()) {
      error = ERROR_FILE_NOT_FOUND;
      why = "wine is not installed (no wine on PATH)";
    } else if (helper.empty()) {
      error = ERROR_FILE_NOT_FOUND;
      why = std::string("the helper ") + kHelperName + " is not installed";
    } else if (OwnerOf(prefix, &owner, &error, &why)) {
      std::vector<std::string> servers = RunningServersTmp(prefix);
      if (servers.empty()) servers.push_back(std::string());
      for (const std::string& tmp : servers) {
        launches.emplace_back();
        if (!Start(launches.back(), wine, helper, prefix, owner, tmp.empty() ? nullptr : &tmp, ansiName)) {
          const int failure = errno;
          launches.pop_back();
          error = ErrorFromErrno(failure);
          why = std::string("the helper could not be started: ") + std::strerror(failure);
          break;
        }
      }
    }
    if (error != ERROR_SUCCESS) {
      Tell(name, prefix.path, why);
      break;
    }
  }
  if (error == ERROR_SUCCESS) AwaitAnswers(launches, name);
  bool exists = false;
  for (Launch& launch : launches) {
    if (error != ERROR_SUCCESS) break;
    DWORD refused = ERROR_SUCCESS;
    switch (launch.answered ? Parse(launch, &refused) : Answer::Failed) {
      case Answer::Created: break;
      case Answer::Exists: exists = true; break;
      case Answer::Failed:
        // Windows' own error where the name was refused; else the helper
        // ended without an answer, or gave none in time.
        error = !launch.answered ? ERROR_TIMEOUT : refused;
        Tell(name, launch.prefix, NoAnswer(launch));
        break;
    }
  }
  for (Launch& launch : launches) {
    if (error != ERROR_SUCCESS) {
      Stop(launch);
      continue;
    }
    CloseFd(&launch.out);
    holds->push_back(WineHold{launch.pid, launch.in});
  }
  if (error != ERROR_SUCCESS) return error;
  return exists ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
}

}  // namespace posix
}  // namespace platform
