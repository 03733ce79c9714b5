// The connection to the sound server as callers meet it when something goes
// wrong: a server that stops answering (SIGSTOP), callers on many threads
// at once, a fork while another thread is inside a call, a program that
// ends while a thread of its own is inside a call, a request that libpulse
// refuses. And the list of devices, kept by the server's events.
//
// The connection layer (pulse.cpp) is built into these tests too, and
// looked at directly where CLornic cannot show it: a copy of its own, with
// a connection of its own.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lornic/Lornic.h"
#include "pulse.h"
#include "sound_server.h"
#include "sound_server_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool Lists(const lornic_linux::DeviceList& list, const std::string& name) {
  for (const auto& d : *list.devices) {
    if (d.name == name) return true;
  }
  return false;
}

class ConnectionTest : public SoundServerFixture {};

// A server that stops answering holds no caller longer than the bound, one
// call after another and eight callers at once; once it answers again the
// next call connects anew.
TEST_F(ConnectionTest, AHungServerHoldsNoCallerLongerThanTheBound) {
  setenv("VELMORA_SOUND_SERVER_TIMEOUT_MS", "500", 1);
  const double kMost = 1.5;  // the bound and room for a loaded machine
  CLornic lornic;
  int laptop = IndexOf(true, "Встроенный_микрофон");
  ASSERT_GE(laptop, 0);
  std::u16string id = IdOf(true, laptop);
  LPCWSTR laptopId = reinterpret_cast<LPCWSTR>(id.c_str());
  STStereoLevel level = {};
  ASSERT_EQ(lornic.GetRecordingLevel(laptop, &level), 0);

  Server().Freeze();
  // Eight callers at once: none waits behind another's stuck request (the
  // first, while the server's queue of connections still has room).
  std::vector<double> took(8, 0.0);
  std::vector<int> results(8, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      CLornic mine;
      STStereoLevel v = {};
      int gain = 0;
      Clock::time_point start = Clock::now();
      results[i] = i % 2 ? mine.GetRecordingLevel(laptop, &v) : mine.GetGain(laptop, &gain);
      took[i] = SecondsSince(start);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(results[i], -1) << i;
    EXPECT_LT(took[i], kMost) << i;
  }

  int flag = 0;
  char name[64];
  struct Call {
    const char* what;
    std::function<int()> run;
  } calls[] = {
      {"GetRecordingLevel", [&] { return lornic.GetRecordingLevel(laptop, &level); }},
      {"SetRecordingLevel", [&] { return lornic.SetRecordingLevel(laptop, &level); }},
      {"GetMute", [&] { return lornic.GetMute(laptop, &flag); }},
      {"GetGain", [&] { return lornic.GetGain(laptop, &flag); }},
      {"GetRecordingDeviceName", [&] { return lornic.GetRecordingDeviceName(laptop, name, sizeof name); }},
      {"GetVolume by identifier", [&] { return lornic.GetVolume(laptopId, &level); }},
      {"GetRecordingGainInterface by identifier",
       [&] {
         IAudioVolumeLevel* control = nullptr;
         int got = lornic.GetRecordingGainInterface(laptopId, &control);
         if (control) control->Release();
         return got;
       }},
      {"GetDefaultPlaybackDeviceName", [&] { return lornic.GetDefaultPlaybackDeviceName(name, sizeof name); }},
  };
  for (const Call& c : calls) {
    Clock::time_point start = Clock::now();
    EXPECT_EQ(c.run(), -1) << c.what;
    EXPECT_LT(SecondsSince(start), kMost) << c.what;
  }
  EXPECT_EQ(waveInGetNumDevs(), 0u);

  // A person at a shell is told that no server answered.
  int status = 0;
  Clock::time_point start = Clock::now();
  EXPECT_EQ(Shell(LORNICCTL " list 2>&1", &status), "lornicctl: no sound server answered\n");
  EXPECT_EQ(status, 1);
  EXPECT_LT(SecondsSince(start), kMost);

  // Once the server answers again (it first works off the connections
  // made meanwhile, and may refuse one while its queue is full), the next
  // call connects anew.
  Server().Thaw();
  for (int i = 0; i < 100 && Shell("pactl info >/dev/null 2>&1; echo $?") != "0\n"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(lornic.GetRecordingLevel(laptop, &level), 0);
  EXPECT_EQ(level.Size, 4);
}

// Without the variable the bound is about 2 s; with one the library does
// not take, too.
TEST_F(ConnectionTest, TheBoundIsTwoSecondsUnlessTheVariableSaysOtherwise) {
  CLornic lornic;
  STStereoLevel level = {};
  ASSERT_EQ(lornic.GetRecordingLevel(0, &level), 0);
  for (const char* value : {static_cast<const char*>(nullptr), "soon"}) {
    if (value) setenv("VELMORA_SOUND_SERVER_TIMEOUT_MS", value, 1);
    Server().Freeze();
    Clock::time_point start = Clock::now();
    EXPECT_EQ(lornic.GetRecordingLevel(0, &level), -1);
    double took = SecondsSince(start);
    Server().Thaw();
    EXPECT_GT(took, 1.8) << (value ? value : "unset");
    EXPECT_LT(took, 3.5) << (value ? value : "unset");
    EXPECT_EQ(lornic.GetRecordingLevel(0, &level), 0);
  }
}

// A fork while another thread is inside a request: the child has no such
// thread, and must not wait for the lock that thread holds. libpulse does
// not work in a child of its user, so there the library finds no server,
// at once.
TEST_F(ConnectionTest, AChildOfForkWaitsForNoLockItsParentHeld) {
  setenv("VELMORA_SOUND_SERVER_TIMEOUT_MS", "4000", 1);
  CLornic lornic;
  STStereoLevel level = {};
  ASSERT_EQ(lornic.GetRecordingLevel(0, &level), 0);
  Server().Freeze();
  std::thread inside([] {
    CLornic mine;
    STStereoLevel v = {};
    mine.GetRecordingLevel(0, &v);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  pid_t child = fork();
  if (child == 0) {
    Clock::time_point start = Clock::now();
    UINT count = waveInGetNumDevs();
    _exit(count == 0 && SecondsSince(start) < 1.0 ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    ended = waitpid(child, &status, WNOHANG) == child;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  Server().Thaw();
  inside.join();
  EXPECT_TRUE(ended) << "the child waits for a lock held by a thread it has not";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child waited, or found devices";
  EXPECT_EQ(lornic.GetRecordingLevel(0, &level), 0);
}

// A program may end while a thread it left running is inside a call: the
// library's connection and audio system outlive the program's end.
TEST_F(ConnectionTest, AProgramMayEndWhileAThreadIsInsideACall) {
  for (int run = 0; run < 30; ++run) {
    int status = -1;
    std::string out = Shell(LORNIC_EXIT_PROBE " " + std::to_string(run % 5) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << "run " << run << ": " << out;
    EXPECT_EQ(out, "") << "run " << run;
  }
}

// A request libpulse refuses at once (it takes no invalid index) is a
// refusal, not a broken connection: the connection stays, with the device
// list its events keep.
TEST_F(ConnectionTest, ARequestRefusedAtOnceKeepsTheConnection) {
  using namespace lornic_linux;
  DeviceList first, again;
  ASSERT_EQ(ListDevices(Kind::Source, &first), Outcome::Done);
  DeviceInfo device;
  const DeviceRef nowhere;  // no index at all
  EXPECT_EQ(GetDevice(nowhere, &device), Outcome::Refused);
  EXPECT_EQ(SetMute({Kind::Sink, "", nowhere.index}, true), Outcome::Refused);
  EXPECT_EQ(SetVolumes(nowhere, {{0, 1000}}, 1), Outcome::Refused);
  ASSERT_EQ(ListDevices(Kind::Source, &again), Outcome::Done);
  EXPECT_EQ(again.listing, first.listing) << "the device list was made again: the connection was";
  // An index the server has not is refused by the server.
  EXPECT_EQ(GetDevice({Kind::Source, "velmora_nowhere", 999999, first.connection}, &device), Outcome::Refused);
}

// A device is its index and its name together: an index that names another
// device than the one listed there is refused, and that device is left
// alone, whatever connection the reference came from.
TEST_F(ConnectionTest, AnIndexThatNamesAnotherDeviceIsRefused) {
  using namespace lornic_linux;
  DeviceList list;
  ASSERT_EQ(ListDevices(Kind::Source, &list), Outcome::Done);
  uint32_t line = UINT32_MAX;
  for (const auto& d : *list.devices) {
    if (d.name == "velmora_line") line = d.index;
  }
  ASSERT_NE(line, UINT32_MAX);
  for (uint64_t connection : {list.connection, list.connection + 1000}) {
    const DeviceRef wrong = {Kind::Source, "velmora_studio", line, connection};
    DeviceInfo device;
    EXPECT_EQ(GetDevice(wrong, &device), Outcome::Refused);
    EXPECT_EQ(SetMute(wrong, true), Outcome::Refused);
    EXPECT_EQ(SetVolumes(wrong, {{0, 6554}, {1, 6554}}, 2), Outcome::Refused);
    EXPECT_EQ(PutBack(wrong, {{0, 6554}}, {{0, 65536}}, 2), Outcome::Refused);
  }
  EXPECT_EQ(Pactl({"get-source-mute", "velmora_line"}), "Mute: no\n");
  EXPECT_EQ(Pactl({"get-source-mute", "velmora_studio"}), "Mute: no\n");
}

// The devices are listed once, and the list is kept by the server's
// events: a change of volume keeps it, a device added or removed is in the
// next list the server's answer allows, a new default is named as the
// server names it (at once on PulseAudio; PipeWire's view of our
// connection follows pactl's a moment later).
TEST_F(ConnectionTest, TheDeviceListIsKeptByTheServersEvents) {
  using namespace lornic_linux;
  DeviceList first, next;
  ASSERT_EQ(ListDevices(Kind::Source, &first), Outcome::Done);
  ASSERT_TRUE(Lists(first, "velmora_studio"));
  Pactl({"set-source-volume", "velmora_studio", "30%"});
  Pactl({"set-source-mute", "velmora_line", "1"});
  ASSERT_EQ(ListDevices(Kind::Source, &next), Outcome::Done);
  EXPECT_EQ(next.listing, first.listing);

  std::string module = Server().LoadModule("module-null-source source_name=velmora_extra description=Extra");
  ASSERT_NE(module, "");
  EXPECT_TRUE(Settled([&] { return ListDevices(Kind::Source, &next) == Outcome::Done && Lists(next, "velmora_extra"); }));
  // Through CLornic too: one more recording device, named at once.
  EXPECT_TRUE(Settled([] { return IndexOf(true, "Extra") >= 0; }));
  Server().UnloadModule(module);
  EXPECT_TRUE(Settled([&] { return ListDevices(Kind::Source, &next) == Outcome::Done && !Lists(next, "velmora_extra"); }));
  EXPECT_TRUE(Settled([] { return IndexOf(true, "Extra") == -1; }));

  SetDefault(true, "velmora_studio");
  EXPECT_TRUE(Settled([&] { return ListDevices(Kind::Source, &next) == Outcome::Done && next.preferred == "velmora_studio"; }));
  SetDefault(true, "velmora_line");
  EXPECT_TRUE(Settled([&] { return ListDevices(Kind::Source, &next) == Outcome::Done && next.preferred == "velmora_line"; }));
}

// PipeWire's server has been seen to keep an old default device for good
// on a connection that served long, while a new connection sees the new
// one: there a call opens a fresh connection once the old one has served a
// second. PulseAudio's connection serves on.
TEST_F(ConnectionTest, APipeWireConnectionIsRenewedOnceItHasServedASecond) {
  using namespace lornic_linux;
  DeviceList first, soon, later;
  ASSERT_EQ(ListDevices(Kind::Source, &first), Outcome::Done);
  ASSERT_EQ(ListDevices(Kind::Source, &soon), Outcome::Done);
  EXPECT_EQ(soon.connection, first.connection);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_EQ(ListDevices(Kind::Source, &later), Outcome::Done);
  if (Server().kind() == SoundServer::PipeWire) {
    EXPECT_NE(later.connection, first.connection);
  } else {
    EXPECT_EQ(later.connection, first.connection);
  }
}

}  // namespace
