// liblornic.so on a real sound server (PulseAudio or PipeWire, started
// here), with two null sinks and five sources (two null sources, three
// remapped sources that carry card properties). What CLornic sets is read
// back with pactl, and what pactl sets is read back with CLornic.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "com.h"
#include "lornic/Lornic.h"
#include "pulse.h"
#include "sound_server.h"
#include "sound_server_fixture.h"

// The level record in expectations and messages.
static bool operator==(const STStereoLevel& a, const STStereoLevel& b) {
  return a.Left == b.Left && a.Right == b.Right && a.Size == b.Size;
}
static std::ostream& operator<<(std::ostream& out, const STStereoLevel& l) {
  return out << "{" << l.Left << ", " << l.Right << ", " << l.Size << "}";
}

namespace {

std::string Narrow(LPCWSTR id) {
  std::string out;
  for (; *id; ++id) out += static_cast<char>(*id < 0x80 ? *id : '?');
  return out;
}

struct Listed {
  std::string id, name;
};

std::vector<Listed> List(CLornic& lornic, bool recording) {
  std::vector<Listed> out;
  int count = static_cast<int>(recording ? waveInGetNumDevs() : waveOutGetNumDevs());
  for (int i = 0; i < count; ++i) {
    LPWSTR id = nullptr;
    int got = recording ? lornic.GetRecordingDeviceEndpointID(i, &id) : lornic.GetPlaybackDeviceEndpointID(i, &id);
    EXPECT_EQ(got, 0) << i;
    if (got != 0) continue;
    char name[128] = {};
    EXPECT_EQ(recording ? lornic.GetRecordingDeviceName(i, name, sizeof name)
                        : lornic.GetPlaybackDeviceName(i, name, sizeof name),
              0);
    out.push_back({Narrow(id), name});
    CoTaskMemFree(id);
  }
  return out;
}

std::vector<std::string> Names(const std::vector<Listed>& devices) {
  std::vector<std::string> names;
  for (const Listed& d : devices) names.push_back(d.name);
  return names;
}

// The raw volumes pactl shows for a device ("front-left: 32768 /  50% / ...").
std::vector<long> PactlVolumes(const std::string& what, const std::string& device) {
  std::string out = Shell("pactl get-" + what + "-volume " + device);
  std::vector<long> volumes;
  std::regex channel(R"(: (\d+) / +(\d+)%)");
  for (std::sregex_iterator it(out.begin(), out.end(), channel), end; it != end; ++it) {
    volumes.push_back(std::stol((*it)[1]));
  }
  return volumes;
}

std::vector<int> PactlPercents(const std::string& what, const std::string& device) {
  std::string out = Shell("pactl get-" + what + "-volume " + device);
  std::vector<int> percents;
  std::regex channel(R"(: (\d+) / +(\d+)%)");
  for (std::sregex_iterator it(out.begin(), out.end(), channel), end; it != end; ++it) {
    percents.push_back(std::stoi((*it)[2]));
  }
  return percents;
}

bool PactlMute(const std::string& what, const std::string& device) {
  return Shell("pactl get-" + what + "-mute " + device).find("Mute: yes") != std::string::npos;
}

// The level a server volume reads as: the volume itself, up to the top of
// the scale.
int32_t LevelOf(long volume) { return static_cast<int32_t>(std::min(volume, 65535L)); }

class SoundServerTest : public SoundServerFixture {};

// Device 0 is the server's default; the others follow by identifier, which
// is made from the server's device name; monitors are no recording devices.
TEST_F(SoundServerTest, DevicesAreTheServersSourcesAndSinksInWinmmOrder) {
  SetDefault(true, "velmora_line");
  SetDefault(false, "velmora_control");
  CLornic lornic;
  std::vector<Listed> in = List(lornic, true);
  std::vector<Listed> out = List(lornic, false);
  ASSERT_EQ(in.size(), 5u);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(in[0].name, "Линейный_вход");
  EXPECT_EQ(out[0].name, "Контрольный_выход");
  for (const auto* family : {&in, &out}) {
    EXPECT_TRUE(std::is_sorted(family->begin() + 1, family->end(),
                               [](const Listed& a, const Listed& b) { return a.id < b.id; }));
  }
  std::regex capture(
      R"(\{0\.0\.1\.00000000\}\.\{[0-9A-F]{8}-[0-9A-F]{4}-8[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})");
  std::regex render(
      R"(\{0\.0\.0\.00000000\}\.\{[0-9A-F]{8}-[0-9A-F]{4}-8[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\})");
  for (const Listed& d : in) EXPECT_TRUE(std::regex_match(d.id, capture)) << d.id;
  for (const Listed& d : out) EXPECT_TRUE(std::regex_match(d.id, render)) << d.id;
  std::vector<std::string> names = Names(in);
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {"Линейный_вход", "Студийный_микрофон", "USB-микрофон", "Встроенный_микрофон",
                                       "Гарнитура"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);

  // Another default moves to the front; the rest keep their order. Each
  // of many changes is seen: PipeWire's server has been seen to keep an old
  // default for good on a connection that served long.
  for (int change = 0; change < 12; ++change) {
    const bool studio = change % 2 == 0;
    SetDefault(true, studio ? "velmora_studio" : "velmora_line");
    std::vector<Listed> again;
    EXPECT_TRUE(Settled([&] {
      again = List(lornic, true);
      return !again.empty() && again[0].name == (studio ? "Студийный_микрофон" : "Линейный_вход");
    })) << "change "
        << change;
    ASSERT_EQ(again.size(), 5u);
    EXPECT_TRUE(
        std::is_sorted(again.begin() + 1, again.end(), [](const Listed& a, const Listed& b) { return a.id < b.id; }));
  }
}

// A restarted server gives every device the identifier and place it had.
TEST_F(SoundServerTest, IdentifiersAndOrderSurviveARestartOfTheServer) {
  SetDefault(true, "velmora_line");
  CLornic lornic;
  std::vector<Listed> before = List(lornic, true);
  std::vector<Listed> beforeOut = List(lornic, false);
  RestartServer();
  SetDefault(true, "velmora_line");
  SetDefault(false, "velmora_control");
  std::vector<Listed> after, afterOut;
  EXPECT_TRUE(Settled([&] {
    after = List(lornic, true);
    afterOut = List(lornic, false);
    return after.size() == before.size() && !after.empty() && after[0].id == before[0].id &&
           afterOut.size() == beforeOut.size() && !afterOut.empty() && afterOut[0].id == beforeOut[0].id;
  }));
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i].id, before[i].id);
    EXPECT_EQ(after[i].name, before[i].name);
  }
  ASSERT_EQ(afterOut.size(), beforeOut.size());
  for (size_t i = 0; i < beforeOut.size(); ++i) EXPECT_EQ(afterOut[i].id, beforeOut[i].id);
}

// Names are the descriptions, in the ANSI code page.
TEST_F(SoundServerTest, NamesAreTheDescriptionsInTheAnsiCodePage) {
  CLornic lornic;
  std::vector<Listed> in = List(lornic, true);
  int studio = IndexOf(true, "Студийный_микрофон");
  ASSERT_GE(studio, 0);
  char small[8];
  ASSERT_EQ(lornic.GetRecordingDeviceName(studio, small, sizeof small), 0);
  EXPECT_EQ(std::string(small), std::string("Студийный_микрофон").substr(0, 7));

  // A source pactl adds is found by its description, and gone once pactl
  // takes it away.
  std::string module = Server().LoadModule(u8"module-null-source source_name=velmora_new description=Студия_Б");
  ASSERT_NE(module, "");
  char name[64] = {};
  EXPECT_TRUE(Settled([] { return IndexOf(true, "Студия_Б") >= 0; }));
  ASSERT_EQ(lornic.GetRecordingDeviceName(IndexOf(true, "Студия_Б"), name, sizeof name), 0);
  EXPECT_EQ(std::string(name), "Студия_Б");
  Server().UnloadModule(module);
  EXPECT_TRUE(Settled([] { return IndexOf(true, "Студия_Б") == -1; }));

  // A name the code page cannot show gets Windows' best fit, as the
  // Windows build gives it.
  module = Server().LoadModule(u8"module-null-source source_name=velmora_cafe description=Café_ÀàñüĆ_Łódź_日");
  ASSERT_NE(module, "");
  EXPECT_TRUE(Settled([] { return IndexOf(true, "Cafe_AanuC_Lodz_?") >= 0; }));
  Server().UnloadModule(module);

  SetDefault(false, "velmora_air");
  EXPECT_TRUE(Settled([&] {
    return lornic.GetDefaultPlaybackDeviceName(name, sizeof name) == 0 && std::string(name) == "Эфирный_выход";
  }));
  SetDefault(false, "velmora_control");
  EXPECT_TRUE(Settled([&] {
    return lornic.GetDefaultPlaybackDeviceName(name, sizeof name) == 0 && std::string(name) == "Контрольный_выход";
  }));
}

// Levels set by CLornic are pactl's percentages (32768 is 50 %); volumes
// set by pactl read as those volumes.
TEST_F(SoundServerTest, VolumeIsTheServersBothWays) {
  CLornic lornic;
  std::vector<Listed> in = List(lornic, true);
  std::vector<Listed> out = List(lornic, false);
  int studio = IndexOf(true, "Студийный_микрофон");
  int laptop = IndexOf(true, "Встроенный_микрофон");
  int air = IndexOf(false, "Эфирный_выход");
  ASSERT_GE(studio, 0);
  ASSERT_GE(laptop, 0);
  ASSERT_GE(air, 0);

  STStereoLevel set = {32768, 16384, 8};
  ASSERT_EQ(lornic.SetRecordingLevel(studio, &set), 0);
  EXPECT_EQ(PactlPercents("source", "velmora_studio"), (std::vector<int>{50, 25}));
  set = {65535, 0, 8};
  ASSERT_EQ(lornic.SetPlaybackVolume(air, &set), 0);
  EXPECT_EQ(PactlVolumes("sink", "velmora_air"), (std::vector<long>{65536, 0}));
  set = {13107, 0, 4};  // channel 0 only: 20 %
  ASSERT_EQ(lornic.SetPlaybackVolume(air, &set), 0);
  EXPECT_EQ(PactlPercents("sink", "velmora_air"), (std::vector<int>{20, 0}));

  Shell("pactl set-source-volume velmora_studio 75% 10%");
  std::vector<long> raw = PactlVolumes("source", "velmora_studio");
  ASSERT_EQ(raw.size(), 2u);
  STStereoLevel got = {};
  EXPECT_TRUE(Settled([&] { return lornic.GetRecordingLevel(studio, &got) == 0 && got.Left == LevelOf(raw[0]); }));
  EXPECT_EQ(got.Left, LevelOf(raw[0]));
  EXPECT_EQ(got.Right, LevelOf(raw[1]));
  EXPECT_EQ(got.Size, 8);
  EXPECT_EQ(got.Left, 49152);

  // Above 100 % reads as the top of the scale.
  Shell("pactl set-sink-volume velmora_air 150% 50%");
  EXPECT_TRUE(Settled([&] { return lornic.GetPlaybackVolume(air, &got) == 0 && got.Right == 32768; }));
  EXPECT_EQ(got.Left, 65535);
  EXPECT_EQ(got.Right, 32768);

  // A mono source has one level.
  Shell("pactl set-source-volume velmora_laptop 40%");
  long forty = PactlVolumes("source", "velmora_laptop").at(0);
  EXPECT_TRUE(Settled([&] { return lornic.GetRecordingLevel(laptop, &got) == 0 && got.Left == LevelOf(forty); }));
  EXPECT_EQ(got.Size, 4);
  EXPECT_EQ(got.Left, LevelOf(forty));
  EXPECT_EQ(got.Right, 0);

  // A level beyond the scale is refused by the endpoint and changes nothing.
  set = {70000, 70000, 8};
  EXPECT_EQ(lornic.SetRecordingLevel(studio, &set), 0);
  EXPECT_EQ(PactlVolumes("source", "velmora_studio"), raw);
}

// Every level set reads back as it was set: a level is the server's volume
// (65535, the top, is 100 %), so 32768 is exactly half of 100 %.
TEST_F(SoundServerTest, EveryLevelSetReadsBackAsItWasSet) {
  CLornic lornic;
  int studio = IndexOf(true, "Студийный_микрофон");
  int laptop = IndexOf(true, "Встроенный_микрофон");
  ASSERT_GE(studio, 0);
  ASSERT_GE(laptop, 0);
  std::vector<int32_t> levels = {0,     1,     2,     3,     4,     5,     100,   999,  1000,
                                 32767, 32768, 32769, 49151, 49152, 65533, 65534, 65535};
  for (int32_t level = 7; level < 65535; level += 131) levels.push_back(level);
  for (int32_t level : levels) {
    STStereoLevel set = {level, 65535 - level, 8}, got = {};
    ASSERT_EQ(lornic.SetRecordingLevel(studio, &set), 0);
    ASSERT_EQ(lornic.GetRecordingLevel(studio, &got), 0);
    EXPECT_EQ(got, set);
    set = {level, 0, 4};
    ASSERT_EQ(lornic.SetRecordingLevel(laptop, &set), 0);
    ASSERT_EQ(lornic.GetRecordingLevel(laptop, &got), 0);
    EXPECT_EQ(got, set);
  }
  STStereoLevel half = {32768, 65535, 8}, got = {};
  ASSERT_EQ(lornic.SetRecordingLevel(studio, &half), 0);
  EXPECT_EQ(PactlVolumes("source", "velmora_studio"), (std::vector<long>{32768, 65536}));
  Shell("pactl set-source-volume velmora_studio 32768 5");
  EXPECT_TRUE(Settled([&] { return lornic.GetRecordingLevel(studio, &got) == 0 && got.Right == 5; }));
  EXPECT_EQ(got, (STStereoLevel{32768, 5, 8}));
}

// Two callers setting stereo levels at once never leave one's left channel
// beside the other's right: a stereo level goes to the server in one
// request. The server's state is read in one request too, by the
// connection layer built into the tests.
TEST_F(SoundServerTest, StereoLevelsAreSetWhole) {
  int studio = IndexOf(true, "Студийный_микрофон");
  ASSERT_GE(studio, 0);
  std::atomic<bool> stop{false};
  auto writer = [&](int32_t a, int32_t b) {
    CLornic mine;
    for (int i = 0; !stop; ++i) {
      STStereoLevel level = i % 2 ? STStereoLevel{a, a, 8} : STStereoLevel{b, b, 8};
      mine.SetRecordingLevel(studio, &level);
    }
  };
  lornic_linux::DeviceList list;
  ASSERT_EQ(lornic_linux::ListDevices(lornic_linux::Kind::Source, &list), lornic_linux::Outcome::Done);
  lornic_linux::DeviceRef ref;
  for (const auto& d : *list.devices) {
    if (d.name == "velmora_studio") ref = list.Ref(lornic_linux::Kind::Source, d);
  }
  ASSERT_EQ(ref.name, "velmora_studio");
  std::thread first(writer, 10000, 20000), second(writer, 30000, 40000);
  int reads = 0, torn = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < until) {
    lornic_linux::DeviceInfo d;
    if (lornic_linux::GetDevice(ref, &d) != lornic_linux::Outcome::Done) continue;
    ++reads;
    if (d.volume.size() != 2 || d.volume[0] != d.volume[1]) ++torn;
  }
  stop = true;
  first.join();
  second.join();
  EXPECT_GT(reads, 100);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

TEST_F(SoundServerTest, MuteIsTheServersBothWays) {
  CLornic lornic;
  std::vector<Listed> in = List(lornic, true);
  std::vector<Listed> out = List(lornic, false);
  int studio = IndexOf(true, "Студийный_микрофон");
  int air = IndexOf(false, "Эфирный_выход");
  ASSERT_GE(studio, 0);
  ASSERT_GE(air, 0);
  ASSERT_EQ(lornic.SetMute(studio, 5), 0);
  EXPECT_TRUE(PactlMute("source", "velmora_studio"));
  int mute = 9;
  ASSERT_EQ(lornic.GetMute(studio, &mute), 0);
  EXPECT_EQ(mute, 1);
  Shell("pactl set-source-mute velmora_studio 0");
  EXPECT_TRUE(Settled([&] { return lornic.GetMute(studio, &mute) == 0 && mute == 0; }));

  ASSERT_EQ(lornic.SetPlaybackMute(air, 1), 0);
  EXPECT_TRUE(PactlMute("sink", "velmora_air"));
  Shell("pactl set-sink-mute velmora_air 0");
  EXPECT_TRUE(Settled([&] { return lornic.GetPlaybackMute(air, &mute) == 0 && mute == 0; }));
  EXPECT_FALSE(PactlMute("source", "velmora_studio"));
}

// A mute state the endpoint already has: the endpoint answers S_FALSE, as
// on Windows, and the library's setters count that as done.
TEST_F(SoundServerTest, MuteToTheStateItHasIsNoChangeAndNoFailure) {
  CLornic lornic;
  List(lornic, true);
  int studio = IndexOf(true, "Студийный_микрофон");
  ASSERT_GE(studio, 0);
  ASSERT_FALSE(PactlMute("source", "velmora_studio"));
  std::u16string id = IdOf(true, studio);
  lornic::ComRef<IMMDeviceEnumerator> enumerator;
  lornic::ComRef<IMMDevice> device;
  lornic::ComRef<IAudioEndpointVolume> volume;
  ASSERT_EQ(CoCreateInstance(lornic::kClsidMMDeviceEnumerator, nullptr, CLSCTX_ALL, lornic::kIidIMMDeviceEnumerator,
                             enumerator.OutVoid()),
            S_OK);
  ASSERT_EQ(enumerator->GetDevice(reinterpret_cast<LPCWSTR>(id.c_str()), device.Out()), S_OK);
  ASSERT_EQ(device->Activate(lornic::kIidIAudioEndpointVolume, CLSCTX_ALL, nullptr, volume.OutVoid()), S_OK);
  EXPECT_EQ(volume->SetMute(FALSE, nullptr), S_FALSE);
  EXPECT_EQ(volume->SetMute(TRUE, nullptr), S_OK);
  EXPECT_EQ(volume->SetMute(TRUE, nullptr), S_FALSE);
  EXPECT_TRUE(PactlMute("source", "velmora_studio"));
  EXPECT_EQ(lornic.SetMute(studio, 1), 0);
  EXPECT_EQ(lornic.SetMute(studio, 0), 0);
  EXPECT_EQ(lornic.SetMute(studio, 0), 0);
  EXPECT_FALSE(PactlMute("source", "velmora_studio"));
}

// An identifier of a device the server no longer has, or of another form,
// opens no endpoint.
TEST_F(SoundServerTest, UnknownIdentifiersOpenNothing) {
  CLornic lornic;
  int mute = 7;
  for (const char16_t* id : {u"{0.0.1.00000000}.{00000000-0000-8000-8000-000000000000}", u"velmora_studio", u""}) {
    EXPECT_EQ(lornic.EndpointMute(id, CLornic::enGet, &mute), -1);
  }
  EXPECT_EQ(mute, 7);
}

// What pactl lists of each source by its name: its index, mute and the
// volumes of its channels.
struct ServerSource {
  uint32_t index = 0;
  bool mute = false;
  std::vector<long> volumes;
};

std::map<std::string, ServerSource> ServerSources() {
  std::map<std::string, ServerSource> sources;
  std::string text = Shell("pactl list sources");
  ServerSource current;
  std::string name;
  std::regex number(R"(: (\d+) / )");
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.rfind("Source #", 0) == 0) {
      if (!name.empty()) sources[name] = current;
      current = ServerSource();
      current.index = static_cast<uint32_t>(std::stoul(line.substr(8)));
      name.clear();
    } else if (line.find("\tName: ") == 0) {
      name = line.substr(7);
    } else if (line.find("\tMute: ") == 0) {
      current.mute = line.find("yes") != std::string::npos;
    } else if (line.find("\tVolume: ") == 0) {
      for (std::sregex_iterator it(line.begin(), line.end(), number), stop; it != stop; ++it) {
        current.volumes.push_back(std::stol((*it)[1]));
      }
    }
  }
  if (!name.empty()) sources[name] = current;
  return sources;
}

// A device is the one resolved and no other. Sources whose names the
// server itself would read as an index ("47", the studio microphone's
// index, and "47abc") or as the default source ("@DEFAULT_SOURCE@") are
// named, muted and set like any other, and the microphone, the default
// source and every other device stay as they were.
TEST_F(SoundServerTest, NamesThatLookLikeIndexesOrAliasesAreOnlyNames) {
  std::map<std::string, ServerSource> before = ServerSources();
  ASSERT_TRUE(before.count("velmora_studio"));
  const std::string studio = std::to_string(before["velmora_studio"].index);
  const std::vector<std::string> names = {studio, studio + "abc", "@DEFAULT_SOURCE@"};
  std::vector<std::string> modules;
  for (size_t i = 0; i < names.size(); ++i) {
    modules.push_back(Server().LoadModule("module-null-source source_name=" + names[i] + " description=Collides_" +
                                          std::to_string(i)));
    ASSERT_NE(modules.back(), "") << names[i];
  }
  CLornic lornic;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string description = "Collides_" + std::to_string(i);
    int index = -1;
    ASSERT_TRUE(Settled([&] { return (index = IndexOf(true, description)) >= 0; })) << description;
    char name[64] = {};
    ASSERT_EQ(lornic.GetRecordingDeviceName(index, name, sizeof name), 0);
    EXPECT_EQ(std::string(name), description);
    STStereoLevel tenth = {6554, 6554, 8}, got = {};
    EXPECT_EQ(lornic.SetMute(index, 1), 0) << description;
    EXPECT_EQ(lornic.SetRecordingLevel(index, &tenth), 0) << description;
    int mute = 0;
    EXPECT_EQ(lornic.GetMute(index, &mute), 0);
    EXPECT_EQ(mute, 1) << description;
    EXPECT_EQ(lornic.GetRecordingLevel(index, &got), 0);
    EXPECT_EQ(got, tenth) << description;
  }
  std::map<std::string, ServerSource> after = ServerSources();
  for (const auto& [name, source] : before) {
    ASSERT_TRUE(after.count(name)) << name;
    EXPECT_EQ(after[name].mute, source.mute) << name;
    EXPECT_EQ(after[name].volumes, source.volumes) << name;
  }
  size_t changed = 0;
  for (const auto& [name, source] : after) {
    if (before.count(name)) continue;
    ++changed;
    EXPECT_TRUE(source.mute) << name;
    EXPECT_EQ(source.volumes, (std::vector<long>{6554, 6554})) << name;
  }
  EXPECT_EQ(changed, names.size());

  // Sources that come and go under the name of the index of a source no
  // recording device stands for (a monitor), while the library sets the
  // level and mute of whatever has that name now: the monitor is never
  // touched.
  const std::string monitor = std::to_string(before["velmora_air.monitor"].index);
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    for (int i = 0; i < 20 && !stop; ++i) {
      std::string module = Server().LoadModule("module-null-source source_name=" + monitor + " description=Churn");
      Server().UnloadModule(module);
    }
    stop = true;
  });
  while (!stop) {
    int index = IndexOf(true, "Churn");
    STStereoLevel quiet = {20316, 20316, 8};
    lornic.SetRecordingLevel(index, &quiet);
    lornic.SetMute(index, 1);
  }
  churn.join();
  for (const std::string& module : modules) Server().UnloadModule(module);
  after = ServerSources();
  ASSERT_TRUE(after.count("velmora_air.monitor"));
  EXPECT_FALSE(after["velmora_air.monitor"].mute);
  EXPECT_EQ(after["velmora_air.monitor"].volumes, before["velmora_air.monitor"].volumes);
}

// No server: nothing to find, as on a machine without audio endpoints.
TEST_F(SoundServerTest, WithoutAServerEveryCallFails) {
  std::string server = getenv("PULSE_SERVER");
  setenv("PULSE_SERVER", "unix:/nonexistent/velmora/native", 1);
  CLornic lornic;
  EXPECT_EQ(waveInGetNumDevs(), 0u);
  EXPECT_EQ(waveOutGetNumDevs(), 0u);
  LPWSTR id = nullptr;
  EXPECT_EQ(lornic.GetRecordingDeviceEndpointID(0, &id), -1);
  char name[8] = "abcdefg";
  EXPECT_EQ(lornic.GetDefaultPlaybackDeviceName(name, sizeof name), -1);
  EXPECT_EQ(lornic.GetRecordingDeviceName(0, name, sizeof name), -1);
  EXPECT_STREQ(name, "abcdefg");
  setenv("PULSE_SERVER", server.c_str(), 1);
  EXPECT_EQ(waveInGetNumDevs(), 5u);
}

}  // namespace
