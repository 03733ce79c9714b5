// The machine's sound server, reached with libpulse (PulseAudio, or
// PipeWire's server for the same protocol).
//
// One connection for the process, opened at the first request and opened
// again when the server went away or restarted, another server was named
// (PULSE_SERVER), or (PipeWire) the connection has served a while. Requests
// run one at a time on a plain pa_mainloop iterated by the calling thread:
// the library starts no thread of its own in the caller's process.
//
// A call of the library (BeginCall to EndCall, nested calls counting as
// one) waits at most the bound in all, for its turn and for the server
// together (VELMORA_SOUND_SERVER_TIMEOUT_MS, 2000 by default). Once a
// request of the call went unanswered, its later requests fail at once;
// only putting back what the call moved (PutBack) still goes out, within
// one bound more. A request made outside any call is a call of its own. A
// connection whose request timed out is kept: the server may be slow, not
// gone, and what it is still to answer keeps its order before what comes
// next.
//
// Within a call the server is seen as it was when the call first asked:
// the devices and defaults once, each device once until the call changes
// it. Which devices the server has is kept from the server's own events on
// the connection; the first request of a call asks the server for its
// information (which names the default devices), whose answer comes after
// every event the server sent before it, so the list is as current as a
// listing made then. Volumes, mute, descriptions and properties are read
// fresh in every call.
//
// A device is addressed by the server's index, never by its name: a name
// such as "47" or "@DEFAULT_SOURCE@" is read by the server as an index or
// an alias. Both servers give each new device a new index, so an index
// names the device it was listed for or none. Every answer about a device
// is held to the name listed for it, and a change is read back after it:
// a device that went away or changed fails the request, and nothing else
// is touched.
//
// In a child of fork libpulse refuses to work (it detects the fork): there
// every request fails at once, as without a server.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lornic_linux {

enum class Kind { Source, Sink };

// What came of a request.
enum class Outcome {
  Done,        // the server answered, or did what was asked
  Refused,     // the server or libpulse said no, or the device went away
               // or changed; the connection stands
  Unanswered,  // no server, a broken connection, or no answer within the call's bound
};

// A device as a listing gave it: the server's index, the name it had there
// and the connection it was listed on.
struct DeviceRef {
  Kind kind = Kind::Source;
  std::string name;
  uint32_t index = UINT32_MAX;
  uint64_t connection = 0;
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

// The devices of one kind in the server's order, and the server's default
// device of that kind.
struct DeviceList {
  struct Entry {
    std::string name;
    uint32_t index;
    bool monitor;
  };
  std::shared_ptr<const std::vector<Entry>> devices;
  std::string preferred;
  // Which listing of the server the devices come from, counted in this
  // process: the same number, the same listing, kept current by events.
  uint64_t listing = 0;
  // The connection it was made on.
  uint64_t connection = 0;

  DeviceRef Ref(Kind kind, const Entry& entry) const { return {kind, entry.name, entry.index, connection}; }
};

// A call of the library on the calling thread begins and ends.
void BeginCall();
void EndCall();
// Calls in this process that had a request go unanswered.
uint64_t CallsCutShort();

Outcome ListDevices(Kind kind, DeviceList* list);
Outcome GetDevice(const DeviceRef& device, DeviceInfo* info);

using Levels = std::vector<std::pair<unsigned, uint32_t>>;  // (channel, volume)

// Sets the given channels of the device in one request. `channels` is the
// device's channel count as the caller last read it: when every one of
// them is given, they are sent as they are; otherwise the others are sent
// as the call read them.
Outcome SetVolumes(const DeviceRef& device, const Levels& levels, unsigned channels);
// Puts channels back at `levels` after the call moved them to `moved`, and
// reads them back. It goes out even after a request of the call went
// unanswered (on a fresh connection where the old one broke), within one
// bound past the call's. Done once the server shows `levels`. One that
// cannot be confirmed is kept, and the next call of the process makes it
// before anything else, where the device still shows `moved` (a level
// someone else set meanwhile stays).
Outcome PutBack(const DeviceRef& device, const Levels& levels, const Levels& moved, unsigned channels);
Outcome SetMute(const DeviceRef& device, bool mute);
// Whether a server answers at all.
bool ServerAnswers();

// How long a call may wait in all, its turns included.
std::chrono::milliseconds Bound();

// The server's volume scale.
uint32_t NormalVolume();
uint32_t MaximumVolume();
double VolumeToDb(uint32_t volume);
uint32_t VolumeFromDb(double db);

}  // namespace lornic_linux
