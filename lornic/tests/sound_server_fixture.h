// The private sound server the tests of the Linux audio system share: one
// daemon for the test program, started before its first test and stopped
// after its last, with
//
//   sinks    velmora_air      "Эфирный_выход"        stereo
//            velmora_control  "Контрольный_выход"    stereo
//   sources  velmora_studio   "Студийный_микрофон"   stereo null source
//            velmora_line     "Линейный_вход"        stereo null source
//            velmora_usb      "USB-микрофон"         stereo, alsa.card=7
//            velmora_laptop   "Встроенный_микрофон"  mono, alsa.card=8
//
// and the monitors of the two sinks. alsa-lib reads the tests' own
// configuration, which hands cards 7 and 8 to the test control plugin.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pulse_daemon.h"

class SoundServerFixture : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

 protected:
  void SetUp() override;
  // Stops the daemon and starts a new one on the same socket.
  static void RestartDaemon();
  // The test cards' values: back to the plugin's defaults; one element
  // (by its number) preset; what was set, as "NAME=V0,V1" lines.
  static void ResetCards();
  static void PresetCard(int card, unsigned numid, const std::vector<long>& values);
  static std::string CardLog(int card);
  // The wave device index of the endpoint named `name` (Windows-1251), or
  // -1; and its endpoint identifier.
  static int IndexOf(bool recording, const std::string& name);
  static std::u16string IdOf(bool recording, int index);

 private:
  static std::unique_ptr<PulseDaemon> daemon_;
  static std::string cards_;
};
