// A program that ends while a thread of its own is inside CLornic's calls,
// as a program of the suite may: the thread asks the sound server
// (PULSE_SERVER) for its devices over and over, detached, and main returns
// once the thread has made its first calls. The process must end with
// main's status, 0, whatever the thread was doing at that moment.
//
//   lornic_exit_probe [MILLISECONDS]   how long main lets the thread run

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "lornic/Lornic.h"

std::atomic<int> g_calls{0};

int main(int argc, char** argv) {
  int ms = argc > 1 ? std::atoi(argv[1]) : 50;
  std::thread([] {
    CLornic lornic;
    for (;;) {
      STStereoLevel level;
      lornic.GetRecordingLevel(0, &level);
      char name[64];
      lornic.GetPlaybackDeviceName(0, name, sizeof name);
      ++g_calls;
    }
  }).detach();
  while (g_calls.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return 0;
}
