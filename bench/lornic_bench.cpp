// Each CLornic call on a real sound server, timed side by side with pactl
// doing the same thing (Linux build). A call should cost at most what the
// pactl run costs.
//
//   lornic_bench [--rounds N]
//
// The benchmark starts a private PulseAudio daemon of its own (a null sink,
// a null source, and a mono source whose card is the tests' laptop codec,
// test_card_plugin.cpp) and stops it at the end. Each call runs N times
// (default 200) and each pactl command N/4 times, started directly (no
// shell) with its output discarded; the median and the mean wall time per
// call are printed, and the ratio of the medians. AGC and gain have no
// pactl counterpart: they are set beside `pactl get-source-volume`, the
// server's part of finding the source, and the card's part comes on top.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lornic/Lornic.h"
#include "sound_server.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Figure {
  double median, mean;  // milliseconds
};

Figure Time(int rounds, const std::function<bool()>& call, bool* ok) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    if (!call()) *ok = false;
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  double sum = 0;
  for (double t : times) sum += t;
  return {times[times.size() / 2], sum / static_cast<double>(times.size())};
}

// pactl with `arguments`, its output discarded; true on exit status 0.
bool PactlRun(const std::vector<std::string>& arguments) {
  std::vector<std::string> args = {"pactl"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1 /* O_WRONLY */, 0);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, "pactl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int IndexNamed(CLornic& lornic, bool recording, const char* name) {
  int count = static_cast<int>(recording ? waveInGetNumDevs() : waveOutGetNumDevs());
  for (int i = 0; i < count; ++i) {
    char buffer[128] = {};
    int got = recording ? lornic.GetRecordingDeviceName(i, buffer, sizeof buffer)
                        : lornic.GetPlaybackDeviceName(i, buffer, sizeof buffer);
    if (got == 0 && std::strcmp(buffer, name) == 0) return i;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 200;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(4, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: lornic_bench [--rounds N]\n");
      return 2;
    }
  }
#ifdef LORNIC_TEST_ALSA_CONFIG
  setenv("ALSA_CONFIG_PATH", LORNIC_TEST_ALSA_CONFIG, 1);
  char cards[] = "/tmp/lornic-bench-cards.XXXXXX";
  if (mkdtemp(cards)) setenv("VELMORA_TEST_CARDS", cards, 1);
#endif
  SoundServer daemon(SoundServer::PulseAudio, {
      u8"module-null-sink sink_name=bench_out sink_properties=device.description=Эфирный_выход",
      u8"module-null-source source_name=bench_in description=Студийный_микрофон",
      u8"module-remap-source source_name=bench_laptop master=bench_out.monitor channels=1 channel_map=mono "
      u8"source_properties='device.description=Встроенный_микрофон device.api=alsa alsa.card=8'",
      "set-default-source bench_in",
      "set-default-sink bench_out",
  });
  std::string error;
  if (!daemon.Start(&error)) {
    std::fprintf(stderr, "lornic_bench: %s\n", error.c_str());
    return 1;
  }

  CLornic lornic;
  int in = IndexNamed(lornic, true, "Студийный_микрофон");
  int laptop = IndexNamed(lornic, true, "Встроенный_микрофон");
  int out = IndexNamed(lornic, false, "Эфирный_выход");
  if (in < 0 || out < 0 || laptop < 0) {
    std::fprintf(stderr, "lornic_bench: the daemon's devices are not found\n");
    return 1;
  }
  LPWSTR id = nullptr;
  STStereoLevel level = {};
  int flag = 0;
  char name[128];

  struct Row {
    const char* call;
    std::function<bool()> lornic;
    std::vector<std::string> pactl;
  };
  const STStereoLevel half = {32768, 16384, 8};
  std::vector<Row> rows = {
      {"GetRecordingDeviceEndpointID",
       [&] {
         bool ok = lornic.GetRecordingDeviceEndpointID(in, &id) == 0;
         CoTaskMemFree(id);
         return ok;
       },
       {"list", "short", "sources"}},
      {"GetRecordingDeviceName",
       [&] { return lornic.GetRecordingDeviceName(in, name, sizeof name) == 0; },
       {"list", "short", "sources"}},
      {"GetPlaybackDeviceName",
       [&] { return lornic.GetPlaybackDeviceName(out, name, sizeof name) == 0; },
       {"list", "short", "sinks"}},
      {"GetDefaultPlaybackDeviceName",
       [&] { return lornic.GetDefaultPlaybackDeviceName(name, sizeof name) == 0; },
       {"get-default-sink"}},
      {"GetRecordingLevel",
       [&] { return lornic.GetRecordingLevel(in, &level) == 0; },
       {"get-source-volume", "bench_in"}},
      {"SetRecordingLevel",
       [&] { return lornic.SetRecordingLevel(in, &half) == 0; },
       {"set-source-volume", "bench_in", "50%", "25%"}},
      {"GetPlaybackVolume",
       [&] { return lornic.GetPlaybackVolume(out, &level) == 0; },
       {"get-sink-volume", "bench_out"}},
      {"SetPlaybackVolume",
       [&] { return lornic.SetPlaybackVolume(out, &half) == 0; },
       {"set-sink-volume", "bench_out", "50%", "25%"}},
      {"GetMute", [&] { return lornic.GetMute(in, &flag) == 0; }, {"get-source-mute", "bench_in"}},
      {"SetMute", [&] { return lornic.SetMute(in, 0) == 0; }, {"set-source-mute", "bench_in", "0"}},
      {"GetPlaybackMute", [&] { return lornic.GetPlaybackMute(out, &flag) == 0; }, {"get-sink-mute", "bench_out"}},
      {"SetPlaybackMute", [&] { return lornic.SetPlaybackMute(out, 0) == 0; }, {"set-sink-mute", "bench_out", "0"}},
#ifdef LORNIC_TEST_ALSA_CONFIG
      {"GetGain (card)", [&] { return lornic.GetGain(laptop, &flag) == 0; }, {"get-source-volume", "bench_laptop"}},
      {"SetGain (card)", [&] { return lornic.SetGain(laptop, 20) == 0; }, {"get-source-volume", "bench_laptop"}},
#endif
      {"GetAGC (no card: -1)", [&] { return lornic.GetAGC(in, &flag) == -1; }, {"get-source-volume", "bench_in"}},
  };

  std::printf("%-30s %12s %12s %12s %12s %8s\n", "call", "CLornic med", "mean", "pactl med", "mean", "ratio");
  bool allOk = true, allWithin = true;
  for (const Row& row : rows) {
    bool ok = true;
    Figure mine = Time(rounds, row.lornic, &ok);
    Figure theirs = Time(
        std::max(4, rounds / 4), [&] { return PactlRun(row.pactl); }, &ok);
    double ratio = mine.median / theirs.median;
    std::printf("%-30s %9.3f ms %9.3f ms %9.3f ms %9.3f ms %8.3f%s\n", row.call, mine.median, mine.mean, theirs.median,
                theirs.mean, ratio, ok ? "" : "  (a call failed)");
    allOk = allOk && ok;
    allWithin = allWithin && ratio <= 1.0;
  }
  std::printf("every call %s what pactl costs\n", allWithin ? "costs at most" : "does NOT always cost at most");
#ifdef LORNIC_TEST_ALSA_CONFIG
  std::string cleanup = std::string("rm -rf ") + cards;
  std::system(cleanup.c_str());
#endif
  return allOk ? 0 : 1;
}
