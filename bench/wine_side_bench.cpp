// Benchmarks of what the Linux program does to see the Windows side:
//
//   wine_side_bench [--prefix DIR] [--rounds N] [--files N] [--dir DIR] [--only guard|delete]
//
// guard: what taking the recorder's guard (CreateMutexA) costs at start-up,
//   each round in a fresh process: with no Wine prefix (the lock file
//   alone), with the recorder's directory in a prefix whose Wine server runs
//   (warm), and in one whose server must start first (cold: the prefix's
//   servers are stopped before each round). DIR is a booted prefix of this
//   user's (default: the one the Linux tests beside Wine make,
//   build/wineprefix-linux); the helper is the build's vastel-guard.exe.
// delete: what DeleteFileA's look at other processes costs per file, beside
//   a bare unlink: the write lease (where the kernel grants one), and the
//   look through /proc (where it does not: another user's file, a process
//   without CAP_LEASE; needs root; one look serves 200 ms of calls), with
//   the number of processes and descriptors that look goes through. The files lie in the page cache,
//   which shows the calls' own cost the most; the purge's ratio on disk is
//   database_bench's.
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

const char kGuard[] = "Global\\Korvo - Guard Program, Started indicator for application Korvo";

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

// The prefix's Wine servers, by their current directory (named after the
// prefix's device and inode).
std::vector<pid_t> Servers(const std::string& prefix) {
  std::vector<pid_t> found;
  struct stat st;
  if (stat(prefix.c_str(), &st) != 0) return found;
  char mark[64];
  std::snprintf(mark, sizeof mark, "/server-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  DIR* proc = opendir("/proc");
  while (struct dirent* entry = proc ? readdir(proc) : nullptr) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    char target[4096];
    ssize_t n = readlink((std::string("/proc/") + entry->d_name + "/cwd").c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (std::string(target).size() >= std::strlen(mark) &&
        std::string(target).compare(n - std::strlen(mark), std::strlen(mark), mark) == 0) {
      found.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
    }
  }
  if (proc) closedir(proc);
  return found;
}

// Every server of the prefix stopped (the Windows processes it served end
// with it), and waited for.
void StopServers(const std::string& prefix) {
  for (pid_t pid : Servers(prefix)) kill(pid, SIGKILL);
  for (int i = 0; i < 1000 && !Servers(prefix).empty(); ++i) usleep(10000);
  fs::remove(fs::path(prefix) / "wineserver");
}

// What `measure` returns, run in a child process of its own (-1 where the
// child could not say).
double InChild(const std::function<double()>& measure) {
  int report[2];
  if (pipe(report) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    double took = measure();
    if (write(report[1], &took, sizeof took) != static_cast<ssize_t>(sizeof took)) _exit(1);
    _exit(0);  // (a guard taken is let go as the process ends)
  }
  close(report[1]);
  double took = -1;
  if (read(report[0], &took, sizeof took) != static_cast<ssize_t>(sizeof took)) took = -1;
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return took;
}

// One start-up's guard, in a fresh process in `directory`: the seconds
// CreateMutexA took, or -1 where it did not take the name.
double TimedGuard(const std::string& directory) {
  return InChild([&directory] {
    if (chdir(directory.c_str()) != 0) return -1.0;
    setenv("PWD", directory.c_str(), 1);
    auto start = Clock::now();
    HANDLE guard = CreateMutexA(nullptr, FALSE, kGuard);
    return (guard && GetLastError() != ERROR_ALREADY_EXISTS) ? Seconds(start) : -1.0;
  });
}

void PrintTimes(const char* what, const std::vector<double>& times) {
  if (times.empty()) {
    std::printf("  %-58s failed\n", what);
    return;
  }
  std::printf("  %-58s median %7.1f ms  (min %.1f, max %.1f, %zu rounds)\n", what, Median(times) * 1000,
              *std::min_element(times.begin(), times.end()) * 1000,
              *std::max_element(times.begin(), times.end()) * 1000, times.size());
}

bool Guard(const std::string& prefix, const fs::path& work, int rounds) {
  if (!fs::exists(fs::path(prefix) / "system.reg")) {
    std::fprintf(stderr,
                 "no booted prefix at %s: give one with --prefix (the Linux tests beside Wine make "
                 "build/wineprefix-linux)\n",
                 prefix.c_str());
    return false;
  }
  const fs::path outside = work / "outside";
  const fs::path inside = fs::path(prefix) / "drive_c" / ("vastel-bench-" + std::to_string(getpid()));
  fs::create_directories(outside);
  fs::create_directories(inside);
  setenv("VELMORA_MUTEX_DIR", work.c_str(), 1);
  setenv("WINEPREFIX", (work / "no-prefix").c_str(), 1);
  unsetenv("TMPDIR");
  std::printf("guard (CreateMutexA at start-up), each round in a fresh process:\n");
  std::vector<double> none, warm, cold;
  bool ok = true;
  // `rounds` timed guards in `directory`, each after `before`; a guard not
  // taken ends the measuring.
  auto measure = [&](const fs::path& directory, std::vector<double>& into, const std::function<void()>& before) {
    for (int r = 0; r < rounds && ok; ++r) {
      before();
      double t = TimedGuard(directory.string());
      if (t >= 0)
        into.push_back(t);
      else
        ok = false;
    }
  };
  measure(outside, none, [] {});
  PrintTimes("no Wine prefix (the lock file alone)", none);
  // Warm: a server kept running by a first start, as while a recorder runs.
  StopServers(prefix);
  TimedGuard(inside.string());
  measure(inside, warm, [&] {
    if (Servers(prefix).empty()) TimedGuard(inside.string());  // (it persists a few seconds)
  });
  PrintTimes("recorder directory in a prefix, its Wine server running", warm);
  measure(inside, cold, [&] { StopServers(prefix); });
  PrintTimes("recorder directory in a prefix, its Wine server to start", cold);
  StopServers(prefix);
  fs::remove_all(inside);
  if (!ok) std::fprintf(stderr, "the guard was not taken (is the helper built? wine installed?)\n");
  if (ok) {
    std::printf("  added to the start-up: %.1f ms warm, %.1f ms cold\n\n", (Median(warm) - Median(none)) * 1000,
                (Median(cold) - Median(none)) * 1000);
  }
  return ok;
}

void MakeFiles(const fs::path& dir, int files, uid_t owner) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (int i = 0; i < files; ++i) {
    std::string path = (dir / ("Ch0Vol" + std::to_string(i) + ".wdb")).string();
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, "volume", 6) != 6) {
      std::perror(path.c_str());
      std::exit(2);
    }
    if (owner != static_cast<uid_t>(-1) && fchown(fd, owner, owner) != 0) {
      std::perror("fchown");
      std::exit(2);
    }
    close(fd);
  }
}

void DropLeaseCapability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  syscall(SYS_capget, &header, data);
  data[CAP_LEASE / 32].effective &= ~(1u << (CAP_LEASE % 32));
  if (syscall(SYS_capset, &header, data) != 0) _exit(3);
}

// Seconds to delete the files, in a child process: by unlink, or by
// DeleteFileA (without CAP_LEASE where asked); -1 where files were left.
double TimedDeletion(const fs::path& dir, int files, bool platform, bool noLease) {
  return InChild([&] {
    if (noLease) DropLeaseCapability();
    auto start = Clock::now();
    int deleted = 0;
    for (int i = 0; i < files; ++i) {
      std::string path = (dir / ("Ch0Vol" + std::to_string(i) + ".wdb")).string();
      deleted += platform ? (DeleteFileA(path.c_str()) ? 1 : 0) : (unlink(path.c_str()) == 0 ? 1 : 0);
    }
    return deleted == files ? Seconds(start) : -1.0;
  });
}

void Delete(const fs::path& work, int files, int rounds) {
  long processes = 0, descriptors = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.empty() || name[0] < '1' || name[0] > '9') continue;
    ++processes;
    std::error_code error;
    for (auto it = fs::directory_iterator(entry.path() / "fd", error); !error && it != fs::directory_iterator();
         it.increment(error)) {
      ++descriptors;
    }
  }
  std::printf("delete, %d files in the page cache, per file (%ld processes, %ld descriptors here):\n", files, processes,
              descriptors);
  const fs::path dir = work / "delete";
  struct Way {
    const char* what;
    bool platform;
    bool noLease;
  };
  const bool root = geteuid() == 0;
  struct passwd* nobody = getpwnam("nobody");
  std::vector<Way> ways = {{"unlink alone", false, false}, {"DeleteFileA, the lease granted", true, false}};
  if (root && nobody) ways.push_back({"DeleteFileA, no lease: the look through /proc", true, true});
  double floor = 0;
  for (const Way& way : ways) {
    std::vector<double> perFile;
    for (int r = 0; r < rounds; ++r) {
      MakeFiles(dir, files, way.noLease ? nobody->pw_uid : static_cast<uid_t>(-1));
      double t = TimedDeletion(dir, files, way.platform, way.noLease);
      if (t < 0) {
        std::printf("  %-50s failed (files left)\n", way.what);
        perFile.clear();
        break;
      }
      perFile.push_back(t / files);
    }
    if (perFile.empty()) continue;
    double us = Median(perFile) * 1e6;
    if (!way.platform) floor = us;
    std::printf("  %-50s %9.2f us", way.what, us);
    if (way.platform && floor > 0) std::printf("  (%.2f x unlink)", us / floor);
    std::printf("\n");
  }
  if (!root) std::printf("  (the look through /proc is measured as root only)\n");
  fs::remove_all(dir);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string prefix = VELMORA_BENCH_WINEPREFIX;
  std::string dir, only;
  int rounds = 5, files = 10000;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--prefix" && i + 1 < argc) {
      prefix = fs::absolute(argv[++i]).string();
    } else if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--files" && i + 1 < argc) {
      files = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--prefix DIR] [--rounds N] [--files N] [--dir DIR] [--only guard|delete]\n",
                   argv[0]);
      return 2;
    }
  }
  if (!std::getenv("VELMORA_GUARD_HELPER")) setenv("VELMORA_GUARD_HELPER", VELMORA_BENCH_GUARD_HELPER, 1);
  char scratch[] = "/tmp/vastel-wine-side-bench.XXXXXX";
  fs::path work;
  if (dir.empty()) {
    if (!mkdtemp(scratch)) {
      std::perror("mkdtemp");
      return 2;
    }
    work = scratch;
  } else {
    work = fs::absolute(dir) / "vastel-wine-side-bench";
    fs::create_directories(work);
  }
  bool ok = true;
  if (only.empty() || only == "guard") ok = Guard(prefix, work, rounds);
  if (only.empty() || only == "delete") Delete(work, files, rounds);
  fs::remove_all(work);
  return ok ? 0 : 1;
}
