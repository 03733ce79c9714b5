// The machine's sound server, reached with libpulse (PulseAudio, or
// PipeWire's server for the same protocol).
//
// One connection for the process, opened at the first request and opened
// again when the server went away, restarted, did not answer in time, or
// another server was named (PULSE_SERVER). Requests run one at a time on a
// plain pa_mainloop iterated by the calling thread: the library starts no
// thread of its own in the caller's process.
//
// Every request is bounded: its caller waits at most the bound in all, for
// its turn and for the server together (VELMORA_SOUND_SERVER_TIMEOUT_MS,
// 2000 by default). A server that does not answer within it has the
// connection dropped, so that the next request connects anew.
//
// Which devices the server has is kept from the server's own events on the
// connection. A request that needs the list first asks the server for its
// information (which names the default devices); the answer comes after
// every event the server sent before it, so the list is as current as a
// listing made then. Volumes, mute, descriptions and properties are read
// fresh from the server every time.
//
// In a child of fork libpulse refuses to work (it detects the fork): there
// every request fails at once, as without a server.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lornic_linux {

enum class Kind { Source, Sink };

// What came of a request.
enum class Outcome {
  Done,        // the server answered, or did what was asked
  Refused,     // the server or libpulse said no; the connection stands
  Unanswered,  // no server, a broken connection, or no answer within the bound
};

struct DeviceInfo {
  std::string name;              // the server's device name
  std::string description;       // what the server shows people, UTF-8
  uint32_t index = 0;            // the server's index, in the order devices appeared
  bool monitor = false;          // a source that monitors a sink
  std::string alsaCard;          // the "alsa.card" property, or empty
  std::vector<uint32_t> volume;  // per channel, NormalVolume() is 100 %
  bool mute = false;
};

// The devices of one kind by name, in the server's order, and the server's
// default device of that kind.
struct DeviceList {
  struct Entry {
    std::string name;
    bool monitor;
  };
  std::vector<Entry> devices;
  std::string preferred;
  // Which listing of the server the devices come from, counted in this
  // process: the same number, the same listing, kept current by events.
  uint64_t listing = 0;
};

Outcome ListDevices(Kind kind, DeviceList* list);
Outcome GetDevice(Kind kind, const std::string& name, DeviceInfo* device);
// Sets the given channels (channel, volume) of the device in one request.
// `channels` is the device's channel count as the caller last read it: when
// every one of them is given, they are sent as they are; otherwise the
// others are read from the server in the same turn and sent unchanged.
Outcome SetVolumes(Kind kind, const std::string& name, const std::vector<std::pair<unsigned, uint32_t>>& levels,
                   unsigned channels);
Outcome SetMute(Kind kind, const std::string& name, bool mute);
// Whether a server answers at all.
bool ServerAnswers();

// How long a caller may wait for one request, its turn included.
std::chrono::milliseconds Bound();

// The server's volume scale.
uint32_t NormalVolume();
uint32_t MaximumVolume();
double VolumeToDb(uint32_t volume);
uint32_t VolumeFromDb(double db);

}  // namespace lornic_linux
