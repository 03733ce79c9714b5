#include "sound_server_fixture.h"

#include "com.h"
#include "lornic/Lornic.h"
#include "platform/cp1251.h"
#include "pulse.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

std::unique_ptr<SoundServer> SoundServerFixture::server_;
std::string SoundServerFixture::cards_;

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
      u8"module-remap-source source_name=velmora_headset master=velmora_control.monitor channels=1 channel_map=mono "
      u8"source_properties='device.description=Гарнитура device.api=alsa alsa.card=9'",
      "set-default-source velmora_line",
      "set-default-sink velmora_control",
  };
}

}  // namespace

const std::vector<SoundServerFixture::Device>& SoundServerFixture::Devices() {
  static const std::vector<Device> devices = {
      {false, "velmora_air", u8"Эфирный_выход", 2},
      {false, "velmora_control", u8"Контрольный_выход", 2},
      {true, "velmora_studio", u8"Студийный_микрофон", 2},
      {true, "velmora_line", u8"Линейный_вход", 2},
      {true, "velmora_usb", u8"USB-микрофон", 2},
      {true, "velmora_laptop", u8"Встроенный_микрофон", 1},
      {true, "velmora_headset", u8"Гарнитура", 1},
  };
  return devices;
}

void SoundServerFixture::SetUpTestSuite() {
#ifdef LORNIC_TEST_ALSA_CONFIG
  setenv("ALSA_CONFIG_PATH", LORNIC_TEST_ALSA_CONFIG, 1);
#endif
  if (cards_.empty()) {
    char pattern[] = "/tmp/lornic-cards.XXXXXX";
    if (mkdtemp(pattern)) cards_ = pattern;
    setenv("VELMORA_TEST_CARDS", cards_.c_str(), 1);
  }
  if (server_) return;
  server_ = std::make_unique<SoundServer>(SoundServer::FromEnvironment(), Modules());
  std::printf("sound server: %s\n", SoundServer::NameOf(server_->kind()));
  std::string error;
  if (!server_->Start(&error)) {
    server_.reset();
    FAIL() << error;
  }
}

void SoundServerFixture::TearDownTestSuite() {
  server_.reset();
  std::error_code ignored;
  if (!cards_.empty()) std::filesystem::remove_all(cards_, ignored);
  cards_.clear();
}

void SoundServerFixture::SetUp() {
  ASSERT_TRUE(server_) << "no sound server";
  unsetenv("VELMORA_SOUND_SERVER_TIMEOUT_MS");
  ResetCards();
  for (const Device& d : Devices()) {
    const std::string what = d.recording ? "source" : "sink";
    Pactl({"set-" + what + "-volume", d.name, "100%"});
    Pactl({"set-" + what + "-mute", d.name, "0"});
  }
  ASSERT_TRUE(Settled([] {
    for (const Device& d : Devices()) {
      if (!LibrarySees(d, std::vector<uint32_t>(d.channels, 65536), false)) return false;
    }
    return true;
  })) << "the library does not see the devices at 100 %";
}

bool SoundServerFixture::Settled(const std::function<bool()>& check) {
  for (int i = 0; i < 500; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return check();
}

bool SoundServerFixture::LibrarySees(const Device& d, const std::vector<uint32_t>& volumes, bool mute) {
  CLornic lornic;  // COM on this thread
  std::string name = platform::ui::Utf8ToCp1251(d.description);
  std::u16string id = IdOf(d.recording, IndexOf(d.recording, name));
  if (id.empty()) return false;
  lornic::ComRef<IMMDeviceEnumerator> enumerator;
  lornic::ComRef<IMMDevice> device;
  lornic::ComRef<IAudioEndpointVolume> volume;
  if (CoCreateInstance(lornic::kClsidMMDeviceEnumerator, nullptr, CLSCTX_ALL, lornic::kIidIMMDeviceEnumerator,
                       enumerator.OutVoid()) != S_OK ||
      enumerator->GetDevice(reinterpret_cast<LPCWSTR>(id.c_str()), device.Out()) != S_OK ||
      device->Activate(lornic::kIidIAudioEndpointVolume, CLSCTX_ALL, nullptr, volume.OutVoid()) != S_OK) {
    return false;
  }
  UINT channels = 0;
  BOOL muted = FALSE;
  if (volume->GetChannelCount(&channels) != S_OK || channels != volumes.size() || volume->GetMute(&muted) != S_OK ||
      (muted != FALSE) != mute) {
    return false;
  }
  for (UINT c = 0; c < channels; ++c) {
    float db = 0.0f;
    if (volume->GetChannelVolumeLevel(c, &db) != S_OK) return false;
    if (db != static_cast<float>(lornic_linux::VolumeToDb(volumes[c]))) return false;
  }
  return true;
}

void SoundServerFixture::TearDown() {
  // A test that stops the server lets it go on, whatever became of it.
  if (server_) server_->Thaw();
}

void SoundServerFixture::ResetCards() {
  std::error_code ignored;
  for (int card : {7, 8, 9}) {
    std::filesystem::remove(cards_ + "/card" + std::to_string(card), ignored);
    std::filesystem::remove(cards_ + "/card" + std::to_string(card) + ".log", ignored);
  }
}

void SoundServerFixture::PresetCard(int card, unsigned numid, const std::vector<long>& values) {
  std::ofstream out(cards_ + "/card" + std::to_string(card), std::ios::app);
  out << numid;
  for (long v : values) out << ' ' << v;
  out << '\n';
}

std::string SoundServerFixture::CardLog(int card) {
  std::ifstream in(cards_ + "/card" + std::to_string(card) + ".log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void SoundServerFixture::RestartServer() {
  ASSERT_TRUE(server_);
  server_->Stop();
  std::string error;
  ASSERT_TRUE(server_->Start(&error)) << error;
}

void SoundServerFixture::SetDefault(bool recording, const std::string& name) {
  const std::string what = recording ? "source" : "sink";
  Pactl({"set-default-" + what, name});
  for (int i = 0; i < 200; ++i) {
    if (Pactl({"get-default-" + what}) == name + "\n") return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the server keeps another default " << what << " than " << name;
}

int SoundServerFixture::IndexOf(bool recording, const std::string& name) {
  CLornic lornic;
  int count = static_cast<int>(recording ? waveInGetNumDevs() : waveOutGetNumDevs());
  for (int i = 0; i < count; ++i) {
    char buffer[128] = {};
    int got = recording ? lornic.GetRecordingDeviceName(i, buffer, sizeof buffer)
                        : lornic.GetPlaybackDeviceName(i, buffer, sizeof buffer);
    if (got == 0 && name == buffer) return i;
  }
  return -1;
}

std::u16string SoundServerFixture::IdOf(bool recording, int index) {
  CLornic lornic;
  LPWSTR id = nullptr;
  int got =
      recording ? lornic.GetRecordingDeviceEndpointID(index, &id) : lornic.GetPlaybackDeviceEndpointID(index, &id);
  if (got != 0) return u"";
  std::u16string text(id);
  CoTaskMemFree(id);
  return text;
}
