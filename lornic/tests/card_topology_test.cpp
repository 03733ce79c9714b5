// The ALSA side of the Linux audio system: the mixers of the test cards
// (test_card_plugin.cpp) behind three sources of the private sound server,
// reached through the real alsa-lib calls and presented as the device
// topology CLornic walks. What the library sets is what the plugin records.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lornic/Lornic.h"
#include "sound_server.h"
#include "sound_server_fixture.h"

namespace {

const char kUsb[] = "USB-микрофон";            // card 7: AGC, capture volume -12..+30 dB
const char kLaptop[] = "Встроенный_микрофон";  // card 8: Mic Boost 0..30 dB, Capture; no AGC, mono
const char kStudio[] = "Студийный_микрофон";   // no card behind it
const char kHeadset[] = "Гарнитура";           // card 9: "AGC Switch" (on), capture volume -10..+20 dB

struct Level {
  UINT channels;
  float minimum, maximum, stepping, level;
};

std::vector<Level> Controls(const std::u16string& id, int capacity, int* result) {
  CLornic lornic;
  IAudioVolumeLevel* list[10] = {};
  int count = -1;
  *result = lornic.FindAllVolumeInterfaces(reinterpret_cast<LPCWSTR>(id.c_str()), list, capacity, &count);
  std::vector<Level> levels;
  for (int i = 0; i < count; ++i) {
    Level l = {};
    EXPECT_EQ(list[i]->GetChannelCount(&l.channels), S_OK);
    EXPECT_EQ(list[i]->GetLevelRange(0, &l.minimum, &l.maximum, &l.stepping), S_OK);
    EXPECT_EQ(list[i]->GetLevel(0, &l.level), S_OK);
    levels.push_back(l);
    list[i]->Release();
  }
  return levels;
}

class CardTopologyTest : public SoundServerFixture {};

TEST_F(CardTopologyTest, AgcIsTheCardsGainControlSwitch) {
  CLornic lornic;
  int usb = IndexOf(true, kUsb);
  ASSERT_GE(usb, 0);
  int agc = 9;
  ASSERT_EQ(lornic.GetAGC(usb, &agc), 0);
  EXPECT_EQ(agc, 0);
  ASSERT_EQ(lornic.SetAGC(usb, 5), 0);
  EXPECT_EQ(CardLog(7), "Auto Gain Control=1\n");
  ASSERT_EQ(lornic.GetAGC(usb, &agc), 0);
  EXPECT_EQ(agc, 1);
  // Set on the card by someone else: read as it is.
  PresetCard(7, 3, {0});
  ASSERT_EQ(lornic.GetAGC(usb, &agc), 0);
  EXPECT_EQ(agc, 0);

  // A codec that calls it "AGC Switch".
  int headset = IndexOf(true, kHeadset);
  ASSERT_GE(headset, 0);
  ASSERT_EQ(lornic.GetAGC(headset, &agc), 0);
  EXPECT_EQ(agc, 1);
  ASSERT_EQ(lornic.SetAGC(headset, 0), 0);
  EXPECT_EQ(CardLog(9), "AGC Switch=0\n");

  // A card without the switch, an endpoint without a card, a playback
  // endpoint: no AGC node on the path, and nothing set.
  agc = 9;
  for (int index : {IndexOf(true, kLaptop), IndexOf(true, kStudio)}) {
    ASSERT_GE(index, 0);
    EXPECT_EQ(lornic.GetAGC(index, &agc), -1);
    EXPECT_EQ(lornic.SetAGC(index, 1), -1);
  }
  std::u16string sink = IdOf(false, 0);
  EXPECT_EQ(lornic.EndpointAGC(reinterpret_cast<LPCWSTR>(sink.c_str()), CLornic::enGet, &agc), -1);
  EXPECT_EQ(agc, 9);
  EXPECT_EQ(CardLog(8), "");
}

// Boosts first, then capture volumes; switches and playback volumes are
// not on the path.
TEST_F(CardTopologyTest, VolumeControlsAreTheCaptureVolumesInPathOrder) {
  int result = 0;
  std::vector<Level> laptop = Controls(IdOf(true, IndexOf(true, kLaptop)), 10, &result);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(laptop.size(), 2u);
  EXPECT_EQ(laptop[0].channels, 1u);  // Mic Boost Volume, at step 1
  EXPECT_FLOAT_EQ(laptop[0].minimum, 0.0f);
  EXPECT_FLOAT_EQ(laptop[0].maximum, 30.0f);
  EXPECT_FLOAT_EQ(laptop[0].stepping, 10.0f);
  EXPECT_FLOAT_EQ(laptop[0].level, 10.0f);
  EXPECT_EQ(laptop[1].channels, 2u);  // Capture Volume, at step 23
  EXPECT_FLOAT_EQ(laptop[1].minimum, -17.25f);
  EXPECT_FLOAT_EQ(laptop[1].maximum, 30.0f);
  EXPECT_FLOAT_EQ(laptop[1].stepping, 0.75f);
  EXPECT_FLOAT_EQ(laptop[1].level, 0.0f);

  EXPECT_EQ(Controls(IdOf(true, IndexOf(true, kLaptop)), 1, &result).size(), 1u);
  EXPECT_EQ(result, 0);

  std::vector<Level> usb = Controls(IdOf(true, IndexOf(true, kUsb)), 10, &result);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(usb.size(), 1u);  // Mic Capture Volume
  EXPECT_FLOAT_EQ(usb[0].minimum, -12.0f);
  EXPECT_FLOAT_EQ(usb[0].maximum, 30.0f);
  EXPECT_FLOAT_EQ(usb[0].stepping, 1.0f);

  EXPECT_TRUE(Controls(IdOf(true, IndexOf(true, kStudio)), 10, &result).empty());
  EXPECT_EQ(result, -1);
}

// The laptop's Mic Boost is the input gain: one channel, 0 to 30 dB. The
// USB microphone's capture volume reaches below 0 dB and is none.
TEST_F(CardTopologyTest, GainIsTheBoostThatDoesNotFollowTheEndpoint) {
  CLornic lornic;
  int laptop = IndexOf(true, kLaptop);
  int usb = IndexOf(true, kUsb);
  ASSERT_GE(laptop, 0);
  ASSERT_GE(usb, 0);
  int gain = 99;
  ASSERT_EQ(lornic.GetGain(laptop, &gain), 0);
  EXPECT_EQ(gain, 10);
  ASSERT_EQ(lornic.SetGain(laptop, 20), 0);
  EXPECT_EQ(CardLog(8), "Mic Boost Volume=2\n");
  ASSERT_EQ(lornic.GetGain(laptop, &gain), 0);
  EXPECT_EQ(gain, 20);
  // Beyond the control's range: refused, nothing written.
  EXPECT_EQ(lornic.SetGain(laptop, 40), -1);
  EXPECT_EQ(lornic.SetGain(laptop, -10), -1);
  EXPECT_EQ(CardLog(8), "Mic Boost Volume=2\n");

  gain = 99;
  EXPECT_EQ(lornic.GetGain(usb, &gain), -1);
  EXPECT_EQ(lornic.SetGain(usb, 10), -1);
  EXPECT_EQ(gain, 99);
  EXPECT_EQ(CardLog(7), "");
}

// The boost at the endpoint's own level (0 dB at 100 %) is probed: the
// endpoint is moved to its minimum and back, and the boost, which stays,
// is chosen. The endpoint ends where it was.
TEST_F(CardTopologyTest, ProbeMovesTheEndpointAndRestoresIt) {
  Shell("pactl set-source-volume velmora_laptop 100%");
  PresetCard(8, 4, {0});
  CLornic lornic;
  int gain = 99;
  ASSERT_EQ(lornic.GetGain(IndexOf(true, kLaptop), &gain), 0);
  EXPECT_EQ(gain, 0);
  EXPECT_NE(Shell("pactl get-source-volume velmora_laptop").find("65536 / 100%"), std::string::npos);
  EXPECT_EQ(CardLog(8), "");
}

// The state of every device as pactl shows it: volumes and mute.
std::map<std::string, std::string> ServerState() {
  std::map<std::string, std::string> state;
  for (const SoundServerFixture::Device& d : SoundServerFixture::Devices()) {
    const std::string what = d.recording ? "source" : "sink";
    state[d.name] = Pactl({"get-" + what + "-volume", d.name}) + Pactl({"get-" + what + "-mute", d.name});
  }
  return state;
}

// Nothing that reads changes a setting: every getter, by index and by
// identifier, on every device, with every endpoint above 100 % (a sound
// server lets a volume go there; Windows does not) and some muted. The
// laptop's source at 147 % is +10 dB, the level of its boost: the gain
// search moves the endpoint to judge the boost, and puts it back exactly.
TEST_F(CardTopologyTest, ReadsLeaveEverySettingAsItWas) {
  const std::map<std::string, std::vector<uint32_t>> volumes = {
      {"velmora_air", {78643, 91750}},      {"velmora_control", {98304, 72090}}, {"velmora_studio", {96194, 85197}},
      {"velmora_line", {66191, 104857}},    {"velmora_usb", {96194, 78643}},     {"velmora_laptop", {96194}},
      {"velmora_headset", {88474}},
  };
  const std::map<std::string, bool> muted = {{"velmora_air", true}, {"velmora_laptop", true}};
  for (const SoundServerFixture::Device& d : SoundServerFixture::Devices()) {
    const std::string what = d.recording ? "source" : "sink";
    std::vector<std::string> args = {"set-" + what + "-volume", d.name};
    for (uint32_t v : volumes.at(d.name)) args.push_back(std::to_string(v));
    Pactl(args);
    Pactl({"set-" + what + "-mute", d.name, muted.count(d.name) ? "1" : "0"});
  }
  ASSERT_TRUE(Settled([&] {
    for (const SoundServerFixture::Device& d : SoundServerFixture::Devices()) {
      if (!LibrarySees(d, volumes.at(d.name), muted.count(d.name) > 0)) return false;
    }
    return true;
  })) << "the library does not see what pactl set";
  const std::map<std::string, std::string> before = ServerState();

  CLornic lornic;
  int gains = 0;
  for (bool recording : {true, false}) {
    int count = static_cast<int>(recording ? waveInGetNumDevs() : waveOutGetNumDevs());
    ASSERT_EQ(count, recording ? 5 : 2);
    for (int i = 0; i < count; ++i) {
      LPWSTR id = nullptr;
      ASSERT_EQ(recording ? lornic.GetRecordingDeviceEndpointID(i, &id) : lornic.GetPlaybackDeviceEndpointID(i, &id), 0);
      char name[64];
      STStereoLevel level = {};
      int32_t levels[3];
      int flag = 0;
      IAudioVolumeLevel* list[10] = {};
      int found = 0;
      IAudioVolumeLevel* control = nullptr;
      if (recording) {
        lornic.GetRecordingDeviceName(i, name, sizeof name);
        lornic.GetRecordingLevel(i, &level);
        lornic.GetMute(i, &flag);
        lornic.GetAGC(i, &flag);
        if (lornic.GetGain(i, &flag) == 0) ++gains;
        lornic.EndpointAGC(id, CLornic::enGet, &flag);
        lornic.FindAllVolumeInterfaces(id, list, 10, &found);
        for (int k = 0; k < found; ++k) list[k]->Release();
        if (lornic.GetRecordingGainInterface(id, &control) == 0) control->Release();
      } else {
        lornic.GetPlaybackDeviceName(i, name, sizeof name);
        lornic.GetPlaybackVolume(i, &level);
        lornic.GetPlaybackMute(i, &flag);
      }
      lornic.EndpointVolume(id, CLornic::enGet, levels, 3);
      lornic.GetVolume(id, &level);
      lornic.EndpointMute(id, CLornic::enGet, &flag);
      lornic.EndpointName(id, name, sizeof name);
      CoTaskMemFree(id);
      EXPECT_EQ(ServerState(), before) << (recording ? "recording" : "playback") << " device " << i;
    }
  }
  char name[64];
  lornic.GetDefaultPlaybackDeviceName(name, sizeof name);
  int gain = 0;
  ASSERT_EQ(lornic.GetGain(IndexOf(true, kLaptop), &gain), 0);
  EXPECT_EQ(gain, 10);
  EXPECT_EQ(gains, 1);
#ifdef LORNICCTL
  int status = -1;
  Shell(LORNICCTL " list", &status);
  EXPECT_EQ(status, 0);
  for (int i = 0; i < 5; ++i) Shell(LORNICCTL " get in " + std::to_string(i));
#endif
  EXPECT_EQ(ServerState(), before);
  for (int card : {7, 8, 9}) EXPECT_EQ(CardLog(card), "") << "card " << card;

  // Setting the gain searches the same way, and sets only the gain.
  ASSERT_EQ(lornic.SetGain(IndexOf(true, kLaptop), 20), 0);
  EXPECT_EQ(CardLog(8), "Mic Boost Volume=2\n");
  EXPECT_EQ(ServerState(), before);
}

#ifdef LORNICCTL
// lornicctl: every endpoint listed with its settings; each set by index.
TEST_F(CardTopologyTest, LornicctlListsAndSetsTheEndpoints) {
  int status = -1;
  std::string list = Shell(LORNICCTL " list", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(list.find("Recording (waveIn) devices: 5"), std::string::npos) << list;
  EXPECT_NE(list.find(u8"USB-микрофон\n     volume 65535 (100%) 65535 (100%), mute off, AGC off, gain -"),
            std::string::npos)
      << list;
  EXPECT_NE(list.find(u8"Встроенный_микрофон\n     volume"), std::string::npos) << list;
  EXPECT_NE(list.find("AGC -, gain 10 dB"), std::string::npos) << list;

  std::string usb = std::to_string(IndexOf(true, kUsb));
  EXPECT_EQ(Shell(LORNICCTL " set in " + usb + " agc on", &status), "on\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(CardLog(7), "Auto Gain Control=1\n");
  EXPECT_EQ(Shell(LORNICCTL " set in " + usb + " volume 32768,16384", &status), "32768 (50%) 16384 (25%)\n");
  EXPECT_NE(Shell("pactl get-source-volume velmora_usb").find("50%"), std::string::npos);
  Shell("pactl set-source-mute velmora_usb 1");
  EXPECT_EQ(Shell(LORNICCTL " get in " + usb + " mute", &status), "on\n");
  Shell("pactl set-source-mute velmora_usb 0");

  EXPECT_EQ(Shell(LORNICCTL " get in 99 2>&1", &status), "lornicctl: there is no recording device 99 (5 devices)\n");
  EXPECT_EQ(status, 1);
  Shell(LORNICCTL " set in " + usb + " gain 10 2>&1", &status);
  EXPECT_EQ(status, 1);
  Shell(LORNICCTL " set in 0 volume loud 2>/dev/null", &status);
  EXPECT_EQ(status, 2);
  Shell(LORNICCTL " get out 0 agc 2>/dev/null", &status);
  EXPECT_EQ(status, 2);
}

// What lornicctl shows is a person's to read: a device name's control
// characters are shown as ^X, as Vastel shows them, and a C1 control (as
// the name reaches the terminal, in UTF-8) as M-^X, never sent to the
// terminal; an index or a number is decimal digits and nothing else; no
// server is no server, not "0 devices".
TEST_F(CardTopologyTest, LornicctlShowsNamesSafelyAndReadsOnlyPlainNumbers) {
  // U+0098 (START OF STRING) in UTF-8; Windows-1251 keeps it as 0x98.
  std::string module =
      Server().LoadModule("module-null-source source_name=velmora_rogue description=Rogue\x1b[2J\x07\xc2\x98");
  ASSERT_NE(module, "");
  int status = -1;
  std::string list = Shell(LORNICCTL " list", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(list.find("Rogue^[[2J^GM-^X\n"), std::string::npos) << list;
  EXPECT_EQ(list.find('\x1b'), std::string::npos);
  EXPECT_EQ(list.find('\x07'), std::string::npos);
  EXPECT_EQ(list.find("\xc2\x98"), std::string::npos);
  std::string rogue = std::to_string(IndexOf(true, "Rogue\x1b[2J\x07\x98"));
  EXPECT_EQ(Shell(LORNICCTL " get in " + rogue + " name", &status), "Rogue^[[2J^GM-^X\n");
  Server().UnloadModule(module);

  for (const char* index : {"' 1'", "'+1'", "'1 '", "0x1", "''", "'-0'"}) {
    std::string out = Shell(LORNICCTL " get in " + std::string(index) + " volume 2>&1", &status);
    EXPECT_EQ(status, 2) << index;
    EXPECT_NE(out.find("is no device index"), std::string::npos) << index << ": " << out;
  }
  std::string laptop = std::to_string(IndexOf(true, kLaptop));
  for (const char* value : {"volume '+5'", "volume ' 5'", "volume 5,+5", "gain '+3'", "gain ' 3'"}) {
    Shell(LORNICCTL " set in " + laptop + " " + value + " 2>/dev/null", &status);
    EXPECT_EQ(status, 2) << value;
  }
  EXPECT_EQ(Shell(LORNICCTL " set in " + laptop + " gain 0", &status), "0 dB\n");
  EXPECT_EQ(status, 0);

  for (const char* command : {" list", " get in 0", " set out 0 mute on"}) {
    EXPECT_EQ(Shell("PULSE_SERVER=unix:/nonexistent/velmora/native " LORNICCTL + std::string(command) + " 2>&1", &status),
              "lornicctl: no sound server answered\n")
        << command;
    EXPECT_EQ(status, 1) << command;
  }
}
#endif

}  // namespace
