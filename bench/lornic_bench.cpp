// Each CLornic call on a real sound server, timed side by side with pactl
// doing the same thing (Linux build). A call should cost at most what the
// pactl run costs, and at most 2 ms with 64 sources and 64 sinks.
//
//   lornic_bench [--rounds N] [--devices N] [--server pulseaudio|pipewire]
//
// The benchmark starts a private sound server of its own, PulseAudio and
// then PipeWire (or the one named), with N sources and N sinks (default 64
// each): among them a null sink, a null source, and a mono source whose
// card is the tests' laptop codec (test_card_plugin.cpp); the rest null
// sinks and null sources. It stops the server at the end. Each call runs N
// times (default 200) on the devices named, and each pactl command N/4
// times, started directly (no shell) with its output discarded; the median
// and the mean wall time per call are printed, and the ratio of the
// medians. AGC and gain have no pactl counterpart: they are set beside
// `pactl get-source-volume`, the server's part of finding the source, and
// the card's part comes on top. lornicctl's whole list stands beside
// `pactl list`, which it should take at most twice as long as (the list
// reads the server once, however many devices it has).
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

// A program with its arguments, its output discarded; true on exit status 0.
bool Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1 /* O_WRONLY */, 0);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool PactlRun(const std::vector<std::string>& arguments) {
  std::vector<std::string> args = {"pactl"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  return Run(args);
}

int IndexNamed(CLornic& lornic, bool recording, const char* name) {
  int count = 0;
  if ((recording ? LornicGetRecordingDeviceCount(&count) : LornicGetPlaybackDeviceCount(&count)) != 0) return -1;
  for (int i = 0; i < count; ++i) {
    char buffer[128] = {};
    int got = recording ? lornic.GetRecordingDeviceName(i, buffer, sizeof buffer)
                        : lornic.GetPlaybackDeviceName(i, buffer, sizeof buffer);
    if (got == 0 && std::strcmp(buffer, name) == 0) return i;
  }
  return -1;
}


const double kGoalMs = 2.0;  // a call at 64 sources and 64 sinks

// The figures of every call on one server; false when a call failed.
bool Bench(SoundServer::Kind kind, int rounds, int devices, bool* withinGoal, bool* withinPactl,
           bool* listWithinTwice) {
  std::vector<std::string> modules = {
      u8"module-null-sink sink_name=bench_out sink_properties=device.description=Эфирный_выход",
      u8"module-null-source source_name=bench_in description=Студийный_микрофон",
      u8"module-remap-source source_name=bench_laptop master=bench_out.monitor channels=1 channel_map=mono "
      u8"source_properties='device.description=Встроенный_микрофон device.api=alsa alsa.card=8'",
  };
  for (int i = 0; i < devices - 2; ++i) {
    modules.push_back("module-null-source source_name=bench_in_" + std::to_string(i) + " description=Source_" +
                      std::to_string(i));
  }
  for (int i = 0; i < devices - 1; ++i) {
    modules.push_back("module-null-sink sink_name=bench_out_" + std::to_string(i) +
                      " sink_properties=device.description=Sink_" + std::to_string(i));
  }
  modules.push_back("set-default-source bench_in");
  modules.push_back("set-default-sink bench_out");
  SoundServer daemon(kind, modules);
  std::string error;
  if (!daemon.Start(&error)) {
    std::fprintf(stderr, "lornic_bench: %s\n", error.c_str());
    return false;
  }

  CLornic lornic;
  int in = IndexNamed(lornic, true, "Студийный_микрофон");
  int laptop = IndexNamed(lornic, true, "Встроенный_микрофон");
  int out = IndexNamed(lornic, false, "Эфирный_выход");
  if (in < 0 || out < 0 || laptop < 0) {
    std::fprintf(stderr, "lornic_bench: the server's devices are not found\n");
    return false;
  }
  int inCount = 0, outCount = 0;
  LornicGetRecordingDeviceCount(&inCount);
  LornicGetPlaybackDeviceCount(&outCount);
  std::printf("\n%s, %d recording and %d playback devices\n", SoundServer::NameOf(kind), inCount, outCount);
  LornicWideChar* id = nullptr;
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
         LornicFreeEndpointID(id);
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
  bool allOk = true;
  for (const Row& row : rows) {
    bool ok = true;
    Figure mine = Time(rounds, row.lornic, &ok);
    Figure theirs = Time(
        std::max(4, rounds / 4), [&] { return PactlRun(row.pactl); }, &ok);
    double ratio = mine.median / theirs.median;
    std::printf("%-30s %9.3f ms %9.3f ms %9.3f ms %9.3f ms %8.3f%s\n", row.call, mine.median, mine.mean, theirs.median,
                theirs.mean, ratio, ok ? "" : "  (a call failed)");
    allOk = allOk && ok;
    *withinPactl = *withinPactl && ratio <= 1.0;
    *withinGoal = *withinGoal && mine.median <= kGoalMs;
  }
#ifdef LORNICCTL
  // The whole list as a person asks for it, beside pactl's: it costs what
  // the devices cost, at most twice what pactl's whole list does.
  bool ok = true;
  Figure list = Time(
      std::max(10, rounds / 20), [] { return Run({LORNICCTL, "list"}); }, &ok);
  Figure theirs = Time(
      std::max(10, rounds / 20), [] { return PactlRun({"list"}); }, &ok);
  double ratio = list.median / theirs.median;
  std::printf("%-30s %9.3f ms %9.3f ms %9.3f ms %9.3f ms %8.3f%s\n", "lornicctl list / pactl list", list.median,
              list.mean, theirs.median, theirs.mean, ratio, ok ? "" : "  (a run failed)");
  *listWithinTwice = *listWithinTwice && ratio <= 2.0;
  allOk = allOk && ok;
#endif
  return allOk;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 200, devices = 64;
  std::vector<SoundServer::Kind> servers = {SoundServer::PulseAudio, SoundServer::PipeWire};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(4, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--devices") == 0 && i + 1 < argc) {
      devices = std::max(3, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--server") == 0 && i + 1 < argc) {
      std::string name = argv[++i];
      servers = {name == "pipewire" ? SoundServer::PipeWire : SoundServer::PulseAudio};
    } else {
      std::fprintf(stderr, "usage: lornic_bench [--rounds N] [--devices N] [--server pulseaudio|pipewire]\n");
      return 2;
    }
  }
#ifdef LORNIC_TEST_ALSA_CONFIG
  setenv("ALSA_CONFIG_PATH", LORNIC_TEST_ALSA_CONFIG, 1);
  char cards[] = "/tmp/lornic-bench-cards.XXXXXX";
  if (mkdtemp(cards)) setenv("VELMORA_TEST_CARDS", cards, 1);
#endif
  bool allOk = true, withinGoal = true, withinPactl = true, listWithinTwice = true;
  for (SoundServer::Kind kind : servers) {
    allOk = Bench(kind, rounds, devices, &withinGoal, &withinPactl, &listWithinTwice) && allOk;
  }
  std::printf("\nevery call %s what pactl costs\n", withinPactl ? "costs at most" : "does NOT always cost at most");
  std::printf("every call %s %.0f ms (median) with %d sources and %d sinks\n",
              withinGoal ? "takes at most" : "does NOT always take at most", kGoalMs, devices, devices);
#ifdef LORNICCTL
  std::printf("lornicctl list %s twice what pactl list takes (median)\n",
              listWithinTwice ? "takes at most" : "takes MORE than");
#endif
#ifdef LORNIC_TEST_ALSA_CONFIG
  std::string cleanup = std::string("rm -rf ") + cards;
  if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "lornic_bench: %s left behind\n", cards);
#endif
  return allOk ? 0 : 1;
}
