#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"

namespace platform {
namespace fault {

namespace {

struct NthRule {
  std::string operation;
  int remaining;  // calls still to pass before the failing one
  uint32_t error;
};

struct PathRule {
  std::string operation;
  std::string path;
  uint32_t error;
  Anomaly anomaly = Anomaly::Fail;
};

struct State {
  std::mutex lock;
  std::vector<NthRule> nth;
  std::vector<PathRule> paths;
  std::map<std::string, int> counts;
  // The whole run's sequences and plan.
  long sequence = 0;
  long diskSequence = 0;
  Anomaly planned = Anomaly::None;
  long plannedAt = 0;
  FILE* journal = nullptr;
};

// What the call in progress on this thread is to do besides failing.
thread_local Anomaly current = Anomaly::None;

// The calls that need room on the disk.
bool NeedsRoom(const char* operation) {
  return std::strcmp(operation, "CreateFileA") == 0 || std::strcmp(operation, "WriteFile") == 0 ||
         std::strcmp(operation, "SetEndOfFile") == 0 || std::strcmp(operation, "CopyFileA") == 0;
}

State& TheState() {
  static State* state = new State;  // in use until the very end of the process
  return *state;
}

bool PathMatches(const std::string& rule, const std::string& path) {
  if (rule.empty() || path.empty()) return false;
  if (rule[0] == '/') return rule == path;
  // A relative rule names the end of the path at a component boundary.
  if (path.size() < rule.size()) return false;
  if (path.compare(path.size() - rule.size(), rule.size(), rule) != 0) return false;
  return path.size() == rule.size() || path[path.size() - rule.size() - 1] == '/';
}

}  // namespace

void FailNthCall(const std::string& operation, int n, uint32_t error) {
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  s.nth.push_back({operation, n - 1, error});
}

void FailOnPath(const std::string& operation, const std::string& path, uint32_t error) {
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  s.paths.push_back({operation, posix::MapPath(path.c_str()), error});
}

void AnomalyOnPath(const std::string& operation, const std::string& path, Anomaly anomaly) {
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  s.paths.push_back({operation, posix::MapPath(path.c_str()), 0, anomaly});
}

void Reset() {
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  s.nth.clear();
  s.paths.clear();
  s.counts.clear();
  s.sequence = 0;
  s.diskSequence = 0;
  s.planned = Anomaly::None;
  s.plannedAt = 0;
}

int CallCount(const std::string& operation) {
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.counts.find(operation);
  return it == s.counts.end() ? 0 : it->second;
}

void PlanAnomaly(Anomaly anomaly, long n) {
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  s.planned = anomaly;
  s.plannedAt = n;
}

Anomaly CurrentAnomaly() { return current; }

void JournalTo(FILE* journal) {
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  s.journal = journal;
}

bool Pass(const char* operation, uint32_t* error) { return ShouldFail(operation, nullptr, error); }

void (*g_EveryCall)() = nullptr;

void OnEveryCall(void (*hook)()) { g_EveryCall = hook; }

bool ShouldFail(const char* operation, const char* path, uint32_t* error, const char* otherPath) {
  if (g_EveryCall) g_EveryCall();
  State& s = TheState();
  std::lock_guard<std::mutex> guard(s.lock);
  ++s.counts[operation];
  const long number = ++s.sequence;
  const long diskNumber = NeedsRoom(operation) ? ++s.diskSequence : 0;
  if (s.journal) {
    std::fprintf(s.journal, "%ld\t%s\t%ld\t%s%s%s\n", number, operation, diskNumber, path ? path : "",
                 otherPath ? " -> " : "", otherPath ? otherPath : "");
    std::fflush(s.journal);
  }
  current = Anomaly::None;
  bool fail = false;
  switch (s.planned) {
    case Anomaly::Kill:
      // As the power fails: nothing of this call happens, nothing after it.
      if (number == s.plannedAt) raise(SIGKILL);
      break;
    case Anomaly::Fail:
      if (number == s.plannedAt) {
        *error = 0;
        fail = true;
      }
      break;
    case Anomaly::Short:
      if (number == s.plannedAt) current = Anomaly::Short;
      break;
    case Anomaly::DiskFull:
      if (diskNumber != 0 && diskNumber == s.plannedAt) current = Anomaly::DiskFull;
      break;
    case Anomaly::None: break;
  }
  if (fail) return true;
  for (auto it = s.nth.begin(); it != s.nth.end(); ++it) {
    if (it->operation != operation) continue;
    if (it->remaining-- == 0) {
      *error = it->error;
      s.nth.erase(it);
      fail = true;
      break;
    }
  }
  if (!fail && path) {
    for (const PathRule& rule : s.paths) {
      if ((rule.operation.empty() || rule.operation == operation) &&
          (PathMatches(rule.path, path) || (otherPath && PathMatches(rule.path, otherPath)))) {
        if (rule.anomaly != Anomaly::Fail) {
          current = rule.anomaly;
          continue;
        }
        *error = rule.error;
        fail = true;
        break;
      }
    }
  }
  return fail;
}

void WriteOpenReport(FILE* out) {
  using posix::Object;
  std::fprintf(out, "files %d\nfinds %d\nmutexes %d\n", posix::LiveObjects(Object::Kind::File),
               posix::LiveObjects(Object::Kind::Find), posix::LiveObjects(Object::Kind::Mutex));
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return;
  const int own = dirfd(fds), report = fileno(out);
  while (struct dirent* entry = readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    int fd = std::atoi(entry->d_name);
    if (fd <= 2 || fd == own || fd == report) continue;
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    target[length > 0 ? length : 0] = '\0';
    std::fprintf(out, "descriptor %s\n", target);
  }
  closedir(fds);
}

}  // namespace fault

namespace posix {

bool Injected(const char* operation, const std::string& path, DWORD defaultError, const std::string* otherPath) {
  uint32_t error = 0;
  if (!fault::ShouldFail(operation, path.c_str(), &error, otherPath ? otherPath->c_str() : nullptr)) return false;
  SetLastError(error ? error : defaultError);
  return true;
}

}  // namespace posix
}  // namespace platform
