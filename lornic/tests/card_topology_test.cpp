// The ALSA side of the Linux audio system: the mixers of the test cards
// (test_card_plugin.cpp) behind two sources of the private sound server,
// reached through the real alsa-lib calls and presented as the device
// topology CLornic walks. What the library sets is what the plugin records.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lornic/Lornic.h"
#include "sound_server_fixture.h"

namespace {

const char kUsb[] = "USB-микрофон";            // card 7: AGC, capture volume -12..+30 dB
const char kLaptop[] = "Встроенный_микрофон";  // card 8: Mic Boost 0..30 dB, Capture; no AGC, mono
const char kStudio[] = "Студийный_микрофон";   // no card behind it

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

#ifdef LORNICCTL
// lornicctl: every endpoint listed with its settings; each set by index.
TEST_F(CardTopologyTest, LornicctlListsAndSetsTheEndpoints) {
  int status = -1;
  std::string list = Shell(LORNICCTL " list", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(list.find("Recording (waveIn) devices: 4"), std::string::npos) << list;
  EXPECT_NE(list.find(u8"USB-микрофон\n     volume 65535 (100%) 65535 (100%), mute off, AGC off, gain -"),
            std::string::npos)
      << list;
  EXPECT_NE(list.find(u8"Встроенный_микрофон\n     volume"), std::string::npos) << list;
  EXPECT_NE(list.find("AGC -, gain 10 dB"), std::string::npos) << list;

  std::string usb = std::to_string(IndexOf(true, kUsb));
  EXPECT_EQ(Shell(LORNICCTL " set in " + usb + " agc on", &status), "on\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(CardLog(7), "Auto Gain Control=1\n");
  EXPECT_EQ(Shell(LORNICCTL " set in " + usb + " volume 32768,16384", &status), "32768 (50%) 16383 (25%)\n");
  EXPECT_NE(Shell("pactl get-source-volume velmora_usb").find("50%"), std::string::npos);
  Shell("pactl set-source-mute velmora_usb 1");
  EXPECT_EQ(Shell(LORNICCTL " get in " + usb + " mute", &status), "on\n");
  Shell("pactl set-source-mute velmora_usb 0");

  EXPECT_EQ(Shell(LORNICCTL " get in 99 2>&1", &status), "lornicctl: there is no recording device 99 (4 devices)\n");
  EXPECT_EQ(status, 1);
  Shell(LORNICCTL " set in " + usb + " gain 10 2>&1", &status);
  EXPECT_EQ(status, 1);
  Shell(LORNICCTL " set in 0 volume loud 2>/dev/null", &status);
  EXPECT_EQ(status, 2);
  Shell(LORNICCTL " get out 0 agc 2>/dev/null", &status);
  EXPECT_EQ(status, 2);
}
#endif

}  // namespace
