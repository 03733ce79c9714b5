// The private sound server the tests of the Linux audio system share: one
// server for the test program, PulseAudio or PipeWire as
// VELMORA_TEST_SOUND_SERVER says (sound_server.h), started before its first
// test and stopped after its last, with
//
//   sinks    velmora_air      "Эфирный_выход"        stereo
//            velmora_control  "Контрольный_выход"    stereo
//   sources  velmora_studio   "Студийный_микрофон"   stereo null source
//            velmora_line     "Линейный_вход"        stereo null source
//            velmora_usb      "USB-микрофон"         stereo, alsa.card=7
//            velmora_laptop   "Встроенный_микрофон"  mono, alsa.card=8
//            velmora_headset  "Гарнитура"            mono, alsa.card=9
//
// and the monitors of the two sinks. alsa-lib reads the tests' own
// configuration, which hands cards 7, 8 and 9 to the test control plugin.
// Every test starts with each device at 100 % and unmuted (also as the
// library sees it), the cards at the plugin's defaults, and no bound of the
// library's set.
//
// PipeWire's server answers each client from a view of its own of the
// devices, which follows a change another client made (pactl) a moment
// later. What the library is to see of such a change is waited for
// (Settled); the same waits hold at once on PulseAudio.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sound_server.h"

class SoundServerFixture : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  struct Device {
    bool recording;
    const char* name;         // the server's
    const char* description;  // the endpoint's name, UTF-8
    unsigned channels;
  };
  // Every device of the fixture.
  static const std::vector<Device>& Devices();

 protected:
  void SetUp() override;
  void TearDown() override;
  static SoundServer& Server() { return *server_; }
  // Stops the server and starts a new one on the same socket.
  static void RestartServer();
  // Makes the device the server's default and waits until the server
  // says so (PipeWire's session manager takes a moment).
  static void SetDefault(bool recording, const std::string& name);
  // The test cards' values: back to the plugin's defaults; one element
  // (by its number) preset; what was set, as "NAME=V0,V1" lines.
  static void ResetCards();
  static void PresetCard(int card, unsigned numid, const std::vector<long>& values);
  static std::string CardLog(int card);
  // The wave device index of the endpoint named `name` (Windows-1251), or
  // -1; and its endpoint identifier.
  static int IndexOf(bool recording, const std::string& name);
  static std::u16string IdOf(bool recording, int index);
  // Waits until `check` holds, at most 10 s (PipeWire's view of a
  // connection has been seen to follow that long behind on a loaded
  // machine); whether it did.
  static bool Settled(const std::function<bool()>& check);
  // Whether the library sees the device at these volumes (one for each
  // channel, the server's) and mute state, through its endpoint volume
  // interface.
  static bool LibrarySees(const Device& d, const std::vector<uint32_t>& volumes, bool mute);

 private:
  static std::unique_ptr<SoundServer> server_;
  static std::string cards_;
};
