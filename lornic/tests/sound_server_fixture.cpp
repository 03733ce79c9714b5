#include "sound_server_fixture.h"

#include <cstdlib>
#include <string>
#include <vector>

std::unique_ptr<PulseDaemon> SoundServerFixture::daemon_;

namespace {

std::vector<std::string> Modules() {
  return {
      u8"module-null-sink sink_name=velmora_air sink_properties=device.description=Эфирный_выход",
      u8"module-null-sink sink_name=velmora_control sink_properties=device.description=Контрольный_выход",
      u8"module-null-source source_name=velmora_studio description=Студийный_микрофон",
      u8"module-null-source source_name=velmora_line description=Линейный_вход",
      u8"module-remap-source source_name=velmora_usb master=velmora_air.monitor "
      u8"source_properties='device.description=USB-микрофон device.api=alsa alsa.card=7'",
      u8"module-remap-source source_name=velmora_laptop master=velmora_control.monitor channels=1 channel_map=mono "
      u8"source_properties='device.description=Встроенный_микрофон device.api=alsa alsa.card=8'",
      "set-default-source velmora_line",
      "set-default-sink velmora_control",
  };
}

}  // namespace

void SoundServerFixture::SetUpTestSuite() {
#ifdef LORNIC_TEST_ALSA_CONFIG
  setenv("ALSA_CONFIG_PATH", LORNIC_TEST_ALSA_CONFIG, 1);
#endif
  if (daemon_) return;
  daemon_ = std::make_unique<PulseDaemon>(Modules());
  std::string error;
  if (!daemon_->Start(&error)) {
    daemon_.reset();
    FAIL() << error;
  }
}

void SoundServerFixture::TearDownTestSuite() { daemon_.reset(); }

void SoundServerFixture::SetUp() { ASSERT_TRUE(daemon_) << "no sound server"; }

void SoundServerFixture::RestartDaemon() {
  ASSERT_TRUE(daemon_);
  daemon_->Stop();
  std::string error;
  ASSERT_TRUE(daemon_->Start(&error)) << error;
}
