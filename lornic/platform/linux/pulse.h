// The machine's sound server, reached with libpulse (PulseAudio, or
// PipeWire's server for the same protocol).
//
// One connection for the process, opened at the first request and opened
// again when the server went away, restarted or another server was named
// (PULSE_SERVER), and in a child after fork. Requests run one at a time on
// a plain pa_mainloop iterated by the calling thread: the library starts no
// thread of its own in the caller's process, and every answer is read fresh
// from the server (nothing about the devices is kept between requests).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lornic_linux {

enum class Kind { Source, Sink };

struct DeviceInfo {
  std::string name;              // the server's device name
  std::string description;       // what the server shows people, UTF-8
  uint32_t index = 0;            // the server's index, in the order devices appeared
  bool monitor = false;          // a source that monitors a sink
  std::string alsaCard;          // the "alsa.card" property, or empty
  std::vector<uint32_t> volume;  // per channel, PA_VOLUME_NORM is 100 %
  bool mute = false;
};

struct ServerDefaults {
  std::string source, sink;
};

// Each returns false when the server cannot be reached or refuses.
bool ListDevices(Kind kind, std::vector<DeviceInfo>* devices);
bool GetDefaults(ServerDefaults* defaults);
bool GetDevice(Kind kind, const std::string& name, DeviceInfo* device);
// Sets channel `channel` of the device to `volume`, the others as they are.
bool SetChannelVolume(Kind kind, const std::string& name, unsigned channel, uint32_t volume);
bool SetMute(Kind kind, const std::string& name, bool mute);

// The server's volume scale.
uint32_t NormalVolume();
double VolumeToDb(uint32_t volume);
uint32_t VolumeFromDb(double db);

}  // namespace lornic_linux
