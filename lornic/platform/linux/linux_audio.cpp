// The audio system of a Linux machine: the sound server's sources and sinks
// as waveIn and waveOut devices and MMDevice endpoints, their volume and
// mute, and the ALSA mixer of the card behind a source as its device
// topology. liblornic.so registers it when it is loaded.
//
// Devices. The recording devices are the server's sources without the
// monitors of its sinks, the playback devices its sinks. Device 0 is the
// server's default device; the others follow in the order of their
// endpoint identifiers, which is how Wine's winmm numbers the devices it
// has seen before. Identifiers are made from the server's device name, so
// a device keeps its identifier across runs and restarts; its number is its
// place in that order, which a device added or removed can shift.
//
// Volume. Levels are the server's volumes (levels.h); a stereo level is set
// in one request, so that both channels change together; a level read is
// put back exactly, also above 100 %, and a channel an object moved and
// then sets back to the level it first read is put back whatever became of
// the call (pulse.h, PutBack).
//
// Topology. A source whose "alsa.card" property names a card has its
// endpoint connector joined to that card's capture path: the gain-control
// switch as an AGC node, then each capture volume with a decibel range as a
// volume node, ending in a connector joined to nothing. Any other endpoint
// has a connector joined to nothing, and a sink's connector carries the
// signal in, as Windows shows render endpoints.

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "alsa_card.h"
#include "identifiers.h"
#include "levels.h"
#include "platform/audio_system.h"
#include "pulse.h"

namespace lornic_linux {

namespace {

using platform::audio::WaveFamily;

const IID kIidIUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID kNoSubtype = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const HRESULT kNoAggregation = static_cast<HRESULT>(0x80040110u);  // CLASS_E_NOAGGREGATION
const MMRESULT kInvalidParameter = 11;                             // MMSYSERR_INVALPARAM
const HRESULT kTimedOut = static_cast<HRESULT>(0x800705B4u);       // HRESULT_FROM_WIN32(ERROR_TIMEOUT)

bool Same(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// ---- Text ------------------------------------------------------------------

// UTF-8 from the server to UTF-16; a malformed sequence becomes U+FFFD.
std::u16string Utf16FromUtf8(const std::string& text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    uint32_t code = 0xFFFD;
    size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
      ++i;
    } else {
      code = length == 1 ? byte : byte & (0x7F >> length);
      bool good = true;
      for (size_t k = 1; k < length; ++k) {
        auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) good = false;
        code = (code << 6) | (next & 0x3F);
      }
      static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
      if (!good || code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        code = 0xFFFD;
        ++i;
      } else {
        i += length;
      }
    }
    if (code >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
  return out;
}

LPWSTR TaskMemCopy(const std::u16string& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
  if (!copy) return nullptr;
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  return copy;
}

// ---- Devices ---------------------------------------------------------------

// "{0.0.1.00000000}.{GUID}" for a capture endpoint, "{0.0.0.00000000}.{GUID}"
// for a render one; the GUID is a keyed hash of the server's device name, in
// the form of a name-based UUID.
std::u16string EndpointId(Kind kind, const std::string& name) {
  static const unsigned char kKey[crypto_generichash_KEYBYTES] = "LornicLib endpoint identifier";
  unsigned char hash[16];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(name.data()), name.size(), kKey,
                     sizeof kKey);
  hash[6] = static_cast<unsigned char>((hash[6] & 0x0F) | 0x80);  // version 8: made by its own rule
  hash[8] = static_cast<unsigned char>((hash[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  char text[64];
  std::snprintf(text, sizeof text,
                "{0.0.%d.00000000}.{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                kind == Kind::Source ? 1 : 0, hash[0], hash[1], hash[2], hash[3], hash[4], hash[5], hash[6], hash[7],
                hash[8], hash[9], hash[10], hash[11], hash[12], hash[13], hash[14], hash[15]);
  return Utf16FromUtf8(text);
}

struct Endpoint {
  DeviceRef ref;
  std::u16string id;
};

// Identifiers compare without regard to case, as Windows compares them.
std::u16string Upper(std::u16string id) {
  for (char16_t& c : id) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  }
  return id;
}

// The endpoints of one family in wave device order, with each one's place
// by identifier. Made once for each listing and default: a call that
// resolves a device by its number or identifier costs the same with 400
// devices as with 4.
struct Family {
  uint64_t listing = 0;
  std::string preferred;
  std::vector<Endpoint> endpoints;
  std::unordered_map<std::u16string, size_t> byId;  // upper-case identifier
};

std::shared_ptr<const Family> MakeFamily(Kind kind, const DeviceList& list) {
  auto family = std::make_shared<Family>();
  family->listing = list.listing;
  family->preferred = list.preferred;
  for (const DeviceList::Entry& d : *list.devices) {
    if (!d.monitor) family->endpoints.push_back({list.Ref(kind, d), EndpointId(kind, d.name)});
  }
  const std::string& preferred = list.preferred;
  std::sort(family->endpoints.begin(), family->endpoints.end(), [&](const Endpoint& a, const Endpoint& b) {
    bool aFirst = a.ref.name == preferred, bFirst = b.ref.name == preferred;
    if (aFirst != bFirst) return aFirst;
    return a.id < b.id;
  });
  for (size_t i = 0; i < family->endpoints.size(); ++i) family->byId.emplace(Upper(family->endpoints[i].id), i);
  return family;
}

// The endpoints of one family in wave device order: the server's default
// first, then the others by identifier. Null when the server does not
// answer.
std::shared_ptr<const Family> Endpoints(Kind kind) {
  // Made once and never destroyed: a thread the caller left running may
  // still be inside a call while the process exits.
  struct Made {
    std::mutex mutex;
    std::shared_ptr<const Family> families[2];
  };
  static Made* const made = new Made();
  DeviceList list;
  if (ListDevices(kind, &list) != Outcome::Done || !list.devices) return nullptr;
  std::lock_guard<std::mutex> lock(made->mutex);
  std::shared_ptr<const Family>& mine = made->families[kind == Kind::Source ? 0 : 1];
  if (!mine || mine->listing != list.listing || mine->preferred != list.preferred) mine = MakeFamily(kind, list);
  return mine;
}

bool FindEndpoint(LPCWSTR id, Endpoint* endpoint) {
  if (!id) return false;
  std::u16string wanted = Upper(id);
  Kind kind;
  if (wanted.rfind(u"{0.0.1.00000000}.", 0) == 0) {
    kind = Kind::Source;
  } else if (wanted.rfind(u"{0.0.0.00000000}.", 0) == 0) {
    kind = Kind::Sink;
  } else {
    return false;
  }
  std::shared_ptr<const Family> family = Endpoints(kind);
  if (!family) return false;
  auto found = family->byId.find(wanted);
  if (found == family->byId.end()) return false;
  *endpoint = family->endpoints[found->second];
  return true;
}

// ---- COM objects -------------------------------------------------------------

// One object behind interface I, counting its references and deleted with
// the last one.
template <class I>
class Object : public I {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (Same(iid, kIidIUnknown) || Same(iid, Iid())) {
      AddRef();
      *object = static_cast<I*>(this);
      return S_OK;
    }
    return QueryOther(iid, object);
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Object() = default;
  virtual const IID& Iid() const = 0;
  virtual HRESULT QueryOther(REFIID, void**) { return E_NOINTERFACE; }

 private:
  std::atomic<ULONG> references_{1};
};

template <class T>
HRESULT HandOut(T* object, void** out) {
  if (!object) return E_OUTOFMEMORY;
  *out = object;
  return S_OK;
}

// Decibels are the server's. Silence, which has none, reads as a level just
// below the smallest volume's; a level read goes back to exactly the volume
// it was read from, also above 0 dB, where a sound server lets a volume go
// and Windows does not, so that whatever moves an endpoint for a moment
// can put it back.
float SilenceDb() { return std::nextafter(static_cast<float>(VolumeToDb(1)), -INFINITY); }

float DbOfVolume(uint32_t volume) { return volume == 0 ? SilenceDb() : static_cast<float>(VolumeToDb(volume)); }

bool VolumeOfDb(float db, uint32_t* volume) {
  if (std::isnan(db) || db < SilenceDb() || db > static_cast<float>(VolumeToDb(MaximumVolume()))) return false;
  if (db == SilenceDb()) {
    *volume = 0;
    return true;
  }
  uint32_t guess = std::min(VolumeFromDb(db), MaximumVolume());
  // The server's conversion back may land a step beside the volume whose
  // level, as a float, this very level is.
  for (uint32_t v = guess > 2 ? guess - 2 : 1; v <= guess + 2 && v <= MaximumVolume(); ++v) {
    if (static_cast<float>(VolumeToDb(v)) == db) {
      *volume = v;
      return true;
    }
  }
  *volume = guess;
  return true;
}

HRESULT ResultOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::Done: return S_OK;
    case Outcome::Refused: return E_NOTFOUND;
    case Outcome::Unanswered: return kTimedOut;
  }
  return E_FAIL;
}

class EndpointVolume : public Object<IAudioEndpointVolume> {
 public:
  explicit EndpointVolume(Endpoint endpoint) : endpoint_(std::move(endpoint)) {}

  HRESULT GetChannelCount(UINT* count) override {
    DeviceInfo d;
    if (!count) return E_POINTER;
    HRESULT hr = Read(&d);
    if (hr != S_OK) return hr;
    *count = static_cast<UINT>(d.volume.size());
    return S_OK;
  }
  // The range of the server's volume in decibels as Windows shows an
  // endpoint's: silence up to 100 %.
  HRESULT GetVolumeRange(float* minimumDb, float* maximumDb, float* incrementDb) override {
    if (!minimumDb || !maximumDb || !incrementDb) return E_POINTER;
    *minimumDb = SilenceDb();
    *maximumDb = 0.0f;
    *incrementDb = static_cast<float>(VolumeToDb(NormalVolume()) - VolumeToDb(NormalVolume() - 1));
    return S_OK;
  }
  HRESULT GetChannelVolumeLevel(UINT channel, float* levelDb) override {
    uint32_t volume = 0;
    if (!levelDb) return E_POINTER;
    HRESULT hr = ChannelVolume(channel, &volume);
    if (hr != S_OK) return hr;
    *levelDb = DbOfVolume(volume);
    return S_OK;
  }
  HRESULT SetChannelVolumeLevel(UINT channel, float levelDb, LPCGUID) override {
    uint32_t volume = 0;
    if (!VolumeOfDb(levelDb, &volume)) return E_INVALIDARG;
    return Put(channel, volume);
  }
  HRESULT GetChannelVolumeLevelScalar(UINT channel, float* level) override {
    uint32_t volume = 0;
    if (!level) return E_POINTER;
    HRESULT hr = ChannelVolume(channel, &volume);
    if (hr != S_OK) return hr;
    *level = levels::ScalarOfLevel(levels::LevelOfVolume(volume, NormalVolume()));
    return S_OK;
  }
  HRESULT SetChannelVolumeLevelScalar(UINT channel, float level, LPCGUID) override {
    uint32_t scaled = 0;
    if (!levels::LevelOfScalar(level, &scaled)) return E_INVALIDARG;
    return Put(channel, levels::VolumeOfLevel(scaled, NormalVolume()));
  }
  HRESULT GetMute(BOOL* mute) override {
    DeviceInfo d;
    if (!mute) return E_POINTER;
    HRESULT hr = Read(&d);
    if (hr != S_OK) return hr;
    *mute = d.mute ? TRUE : FALSE;
    return S_OK;
  }
  // As on Windows, a mute state the endpoint already has is no change:
  // S_FALSE, and nothing is sent.
  HRESULT SetMute(BOOL mute, LPCGUID) override {
    DeviceInfo d;
    HRESULT hr = Read(&d);
    if (hr != S_OK) return hr;
    if (d.mute == (mute != FALSE)) return S_FALSE;
    return ResultOf(lornic_linux::SetMute(endpoint_.ref, mute != FALSE));
  }

 protected:
  ~EndpointVolume() override { Flush(); }
  const IID& Iid() const override { return lornic::kIidIAudioEndpointVolume; }

 private:
  HRESULT Read(DeviceInfo* d) {
    Flush();
    HRESULT hr = ResultOf(GetDevice(endpoint_.ref, d));
    if (hr != S_OK) return hr;
    channels_ = static_cast<unsigned>(d->volume.size());
    if (first_.empty()) first_ = d->volume;
    return S_OK;
  }
  HRESULT ChannelVolume(UINT channel, uint32_t* volume) {
    DeviceInfo d;
    HRESULT hr = Read(&d);
    if (hr != S_OK) return hr;
    if (channel >= d.volume.size()) return E_INVALIDARG;
    *volume = d.volume[channel];
    return S_OK;
  }
  // Channel levels are set together: they are kept until every channel of
  // the endpoint has one, or until anything else is asked of the object or
  // it is released, and then go to the server in one request. A level for
  // each channel in turn (a stereo level) so changes both at once, and two
  // callers setting a pair never leave half of each.
  HRESULT Put(UINT channel, uint32_t volume) {
    if (channels_ == 0) {
      DeviceInfo d;
      HRESULT hr = Read(&d);
      if (hr != S_OK) return hr;
    }
    if (channel >= channels_) return E_INVALIDARG;
    auto same = std::find_if(pending_.begin(), pending_.end(), [&](const auto& p) { return p.first == channel; });
    if (same != pending_.end()) {
      same->second = volume;
    } else {
      pending_.emplace_back(channel, volume);
    }
    return pending_.size() >= channels_ ? Flush() : S_OK;
  }
  // Levels that take channels this object moved back to where it first
  // read them: undoing a move (the gain search's probe) goes out whatever
  // became of the call, and is confirmed.
  bool PutsBack(const Levels& levels, Levels* moved) const {
    moved->clear();
    for (const auto& level : levels) {
      auto was = std::find_if(moved_.begin(), moved_.end(), [&](const auto& m) { return m.first == level.first; });
      if (was == moved_.end() || level.first >= first_.size() || first_[level.first] != level.second) return false;
      moved->push_back(*was);
    }
    return !moved->empty();
  }
  HRESULT Flush() {
    if (pending_.empty()) return S_OK;
    Levels levels;
    levels.swap(pending_);
    Levels moved;
    if (PutsBack(levels, &moved)) {
      Outcome outcome = PutBack(endpoint_.ref, levels, moved, channels_);
      if (outcome == Outcome::Done) {
        for (const auto& level : levels) {
          moved_.erase(
              std::remove_if(moved_.begin(), moved_.end(), [&](const auto& m) { return m.first == level.first; }),
              moved_.end());
        }
      }
      return ResultOf(outcome);
    }
    Outcome outcome = SetVolumes(endpoint_.ref, levels, channels_);
    // A set left unanswered may have been made all the same.
    if (outcome != Outcome::Refused) {
      for (const auto& level : levels) {
        auto was = std::find_if(moved_.begin(), moved_.end(), [&](const auto& m) { return m.first == level.first; });
        if (was != moved_.end()) {
          was->second = level.second;
        } else {
          moved_.push_back(level);
        }
      }
    }
    return ResultOf(outcome);
  }

  Endpoint endpoint_;
  unsigned channels_ = 0;        // as last read
  std::vector<uint32_t> first_;  // the volumes this object first read
  Levels pending_;
  Levels moved_;  // channels this object set, at what it set them
};

// ---- Topology ----------------------------------------------------------------

struct Node {
  PartType type;
  GUID subtype;
  bool connected = false;  // connectors: joined to node `connectedTo`
  int connectedTo = -1;
  int next = -1;  // the part the signal reaches next, if any
  unsigned numid = 0;
  bool agc = false;
};

// The endpoint's connector (node 0) and the card's path behind it.
struct Topology {
  DataFlow flow = Out;
  std::shared_ptr<AlsaCard> card;
  std::vector<Node> nodes;
};

std::shared_ptr<Topology> MakeTopology(const Endpoint& endpoint) {
  auto topology = std::make_shared<Topology>();
  topology->nodes.push_back({Connector, kNoSubtype});
  if (endpoint.ref.kind == Kind::Sink) {
    topology->flow = In;
    return topology;
  }
  DeviceInfo d;
  if (GetDevice(endpoint.ref, &d) != Outcome::Done) return nullptr;
  topology->card = AlsaCard::Open(d.alsaCard);
  if (!topology->card) return topology;
  std::vector<Node>& nodes = topology->nodes;
  nodes[0].connected = true;
  nodes[0].connectedTo = 1;
  nodes.push_back({Connector, kNoSubtype, true, 0});  // the card's side of the joint
  for (const AlsaCard::Control& control : topology->card->CapturePath()) {
    nodes.back().next = static_cast<int>(nodes.size());
    Node part{Subunit, control.agc ? lornic::kNodeTypeAgc : lornic::kNodeTypeVolume};
    part.numid = control.numid;
    part.agc = control.agc;
    nodes.push_back(part);
  }
  nodes.back().next = static_cast<int>(nodes.size());
  nodes.push_back({Connector, kNoSubtype});  // where the path leaves the card
  return topology;
}

class AutoGainControl : public Object<IAudioAutoGainControl> {
 public:
  AutoGainControl(std::shared_ptr<AlsaCard> card, unsigned numid) : card_(std::move(card)), numid_(numid) {}
  HRESULT GetEnabled(BOOL* enabled) override {
    bool on = false;
    if (!enabled) return E_POINTER;
    if (!card_->Switch(numid_, &on)) return E_FAIL;
    *enabled = on ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT SetEnabled(BOOL enabled, LPCGUID) override {
    return card_->SetSwitch(numid_, enabled != FALSE) ? S_OK : E_FAIL;
  }

 protected:
  const IID& Iid() const override { return lornic::kIidIAudioAutoGainControl; }

 private:
  std::shared_ptr<AlsaCard> card_;
  unsigned numid_;
};

class VolumeLevel : public Object<IAudioVolumeLevel> {
 public:
  VolumeLevel(std::shared_ptr<AlsaCard> card, unsigned numid) : card_(std::move(card)), numid_(numid) {}
  HRESULT GetChannelCount(UINT* count) override {
    unsigned n = 0;
    if (!count) return E_POINTER;
    if (!card_->Channels(numid_, &n)) return E_FAIL;
    *count = n;
    return S_OK;
  }
  HRESULT GetLevelRange(UINT channel, float* minimumDb, float* maximumDb, float* steppingDb) override {
    double minimum = 0, maximum = 0, stepping = 0;
    if (!minimumDb || !maximumDb || !steppingDb) return E_POINTER;
    if (!HasChannel(channel)) return E_INVALIDARG;
    if (!card_->RangeDb(numid_, &minimum, &maximum, &stepping)) return E_FAIL;
    *minimumDb = static_cast<float>(minimum);
    *maximumDb = static_cast<float>(maximum);
    *steppingDb = static_cast<float>(stepping);
    return S_OK;
  }
  HRESULT GetLevel(UINT channel, float* levelDb) override {
    double db = 0;
    if (!levelDb) return E_POINTER;
    if (!HasChannel(channel)) return E_INVALIDARG;
    if (!card_->LevelDb(numid_, channel, &db)) return E_FAIL;
    *levelDb = static_cast<float>(db);
    return S_OK;
  }
  // A level beyond the control's range is refused, as Windows refuses it.
  HRESULT SetLevel(UINT channel, float levelDb, LPCGUID) override {
    double minimum = 0, maximum = 0, stepping = 0;
    if (!HasChannel(channel)) return E_INVALIDARG;
    if (!card_->RangeDb(numid_, &minimum, &maximum, &stepping)) return E_FAIL;
    if (std::isnan(levelDb) || levelDb < static_cast<float>(minimum) || levelDb > static_cast<float>(maximum)) {
      return E_INVALIDARG;
    }
    double wanted = std::min(maximum, std::max(minimum, static_cast<double>(levelDb)));
    return card_->SetLevelDb(numid_, channel, wanted) ? S_OK : E_FAIL;
  }

 protected:
  const IID& Iid() const override { return lornic::kIidIAudioVolumeLevel; }

 private:
  bool HasChannel(UINT channel) const {
    unsigned n = 0;
    return card_->Channels(numid_, &n) && channel < n;
  }
  std::shared_ptr<AlsaCard> card_;
  unsigned numid_;
};

class TopologyPart;

class PartsList : public Object<IPartsList> {
 public:
  PartsList(std::shared_ptr<Topology> topology, std::vector<int> parts)
      : topology_(std::move(topology)), parts_(std::move(parts)) {}
  HRESULT GetPart(UINT index, IPart** part) override;

 protected:
  const IID& Iid() const override;

 private:
  std::shared_ptr<Topology> topology_;
  std::vector<int> parts_;
};

class TopologyConnector : public Object<IConnector> {
 public:
  TopologyConnector(std::shared_ptr<Topology> topology, int node) : topology_(std::move(topology)), node_(node) {}
  HRESULT GetDataFlow(DataFlow* flow) override {
    if (!flow) return E_POINTER;
    // The endpoint's connector carries what the endpoint does; the card's
    // connectors carry the signal the other way round at the joint.
    *flow = node_ == 0 ? topology_->flow : (node_ == 1 ? In : Out);
    return S_OK;
  }
  HRESULT IsConnected(BOOL* connected) override {
    if (!connected) return E_POINTER;
    *connected = topology_->nodes[node_].connected ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT GetConnectedTo(IConnector** other) override {
    if (!other) return E_POINTER;
    *other = nullptr;
    const Node& n = topology_->nodes[node_];
    if (!n.connected) return E_NOTFOUND;
    *other = new TopologyConnector(topology_, n.connectedTo);
    return S_OK;
  }

 protected:
  const IID& Iid() const override { return lornic::kIidIConnector; }
  HRESULT QueryOther(REFIID iid, void** object) override;

 private:
  std::shared_ptr<Topology> topology_;
  int node_;
};

class TopologyPart : public Object<IPart> {
 public:
  TopologyPart(std::shared_ptr<Topology> topology, int node) : topology_(std::move(topology)), node_(node) {}
  HRESULT GetPartType(PartType* type) override {
    if (!type) return E_POINTER;
    *type = topology_->nodes[node_].type;
    return S_OK;
  }
  HRESULT GetSubType(GUID* subtype) override {
    if (!subtype) return E_POINTER;
    *subtype = topology_->nodes[node_].subtype;
    return S_OK;
  }
  HRESULT EnumPartsOutgoing(IPartsList** parts) override {
    if (!parts) return E_POINTER;
    int next = topology_->nodes[node_].next;
    *parts = new PartsList(topology_, next < 0 ? std::vector<int>() : std::vector<int>{next});
    return S_OK;
  }
  HRESULT Activate(DWORD, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    const Node& n = topology_->nodes[node_];
    if (n.type != Subunit) return E_NOINTERFACE;
    if (n.agc && Same(iid, lornic::kIidIAudioAutoGainControl)) {
      return HandOut(static_cast<IAudioAutoGainControl*>(new AutoGainControl(topology_->card, n.numid)), object);
    }
    if (!n.agc && Same(iid, lornic::kIidIAudioVolumeLevel)) {
      return HandOut(static_cast<IAudioVolumeLevel*>(new VolumeLevel(topology_->card, n.numid)), object);
    }
    return E_NOINTERFACE;
  }

 protected:
  const IID& Iid() const override { return lornic::kIidIPart; }
  HRESULT QueryOther(REFIID iid, void** object) override {
    if (!Same(iid, lornic::kIidIConnector) || topology_->nodes[node_].type != Connector) return E_NOINTERFACE;
    *object = static_cast<IConnector*>(new TopologyConnector(topology_, node_));
    return S_OK;
  }

 private:
  std::shared_ptr<Topology> topology_;
  int node_;
};

HRESULT PartsList::GetPart(UINT index, IPart** part) {
  if (!part) return E_POINTER;
  *part = nullptr;
  if (index >= parts_.size()) return E_INVALIDARG;
  *part = new TopologyPart(topology_, parts_[index]);
  return S_OK;
}

const IID& PartsList::Iid() const {
  // IPartsList's own identifier is never asked for by the library.
  static const IID kIidIPartsList = {0x6DAA848C, 0x5EB0, 0x45CC, {0xAE, 0xA5, 0x99, 0x8A, 0x2C, 0xFE, 0x0A, 0x64}};
  return kIidIPartsList;
}

HRESULT TopologyConnector::QueryOther(REFIID iid, void** object) {
  if (!Same(iid, lornic::kIidIPart)) return E_NOINTERFACE;
  *object = static_cast<IPart*>(new TopologyPart(topology_, node_));
  return S_OK;
}

class DeviceTopology : public Object<IDeviceTopology> {
 public:
  explicit DeviceTopology(std::shared_ptr<Topology> topology) : topology_(std::move(topology)) {}
  HRESULT GetConnector(UINT index, IConnector** connector) override {
    if (!connector) return E_POINTER;
    *connector = nullptr;
    if (index != 0) return E_INVALIDARG;
    *connector = new TopologyConnector(topology_, 0);
    return S_OK;
  }

 protected:
  const IID& Iid() const override { return lornic::kIidIDeviceTopology; }

 private:
  std::shared_ptr<Topology> topology_;
};

// ---- Endpoints -----------------------------------------------------------------

class PropertyStore : public Object<IPropertyStore> {
 public:
  explicit PropertyStore(std::u16string name) : name_(std::move(name)) {}
  HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
    if (!value) return E_POINTER;
    value->vt = VT_EMPTY;
    value->pwszVal = nullptr;
    // A property the endpoint does not have reads as empty.
    if (!Same(key.fmtid, lornic::kKeyDeviceFriendlyName.fmtid) || key.pid != lornic::kKeyDeviceFriendlyName.pid) {
      return S_OK;
    }
    value->pwszVal = TaskMemCopy(name_);
    if (!value->pwszVal) return E_OUTOFMEMORY;
    value->vt = VT_LPWSTR;
    return S_OK;
  }

 protected:
  const IID& Iid() const override {
    static const IID kIidIPropertyStore = {
        0x886D8EEB, 0x8CF2, 0x4446, {0x8D, 0x02, 0xCD, 0xBA, 0x1D, 0xBD, 0xCF, 0x99}};
    return kIidIPropertyStore;
  }

 private:
  std::u16string name_;
};

class Device : public Object<IMMDevice> {
 public:
  explicit Device(Endpoint endpoint) : endpoint_(std::move(endpoint)) {}
  HRESULT Activate(REFIID iid, DWORD, PROPVARIANT*, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (Same(iid, lornic::kIidIAudioEndpointVolume)) {
      return HandOut(static_cast<IAudioEndpointVolume*>(new EndpointVolume(endpoint_)), object);
    }
    if (Same(iid, lornic::kIidIDeviceTopology)) {
      std::shared_ptr<Topology> topology = MakeTopology(endpoint_);
      if (!topology) return E_NOTFOUND;
      return HandOut(static_cast<IDeviceTopology*>(new DeviceTopology(std::move(topology))), object);
    }
    return E_NOINTERFACE;
  }
  HRESULT OpenPropertyStore(DWORD access, IPropertyStore** store) override {
    if (!store) return E_POINTER;
    *store = nullptr;
    if (access != STGM_READ) return E_INVALIDARG;
    DeviceInfo d;
    HRESULT hr = ResultOf(GetDevice(endpoint_.ref, &d));
    if (hr != S_OK) return hr;
    *store = new PropertyStore(Utf16FromUtf8(d.description));
    return S_OK;
  }
  HRESULT GetId(LPWSTR* id) override {
    if (!id) return E_POINTER;
    *id = TaskMemCopy(endpoint_.id);
    return *id ? S_OK : E_OUTOFMEMORY;
  }

 protected:
  const IID& Iid() const override {
    static const IID kIidIMMDevice = {0xD666063F, 0x1587, 0x4E43, {0x81, 0xF1, 0xB9, 0x48, 0xE8, 0x07, 0x36, 0x3F}};
    return kIidIMMDevice;
  }

 private:
  Endpoint endpoint_;
};

class DeviceEnumerator : public Object<IMMDeviceEnumerator> {
 public:
  HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** device) override {
    if (!device) return E_POINTER;
    *device = nullptr;
    if ((flow != eRender && flow != eCapture) || role < eConsole || role > eCommunications) return E_INVALIDARG;
    std::shared_ptr<const Family> family = Endpoints(flow == eRender ? Kind::Sink : Kind::Source);
    if (!family) return E_NOTFOUND;
    for (const Endpoint& e : family->endpoints) {
      if (e.ref.name == family->preferred) {
        *device = new Device(e);
        return S_OK;
      }
    }
    return E_NOTFOUND;
  }
  HRESULT GetDevice(LPCWSTR id, IMMDevice** device) override {
    if (!device) return E_POINTER;
    *device = nullptr;
    Endpoint endpoint;
    if (!FindEndpoint(id, &endpoint)) return E_NOTFOUND;
    *device = new Device(std::move(endpoint));
    return S_OK;
  }

 protected:
  const IID& Iid() const override { return lornic::kIidIMMDeviceEnumerator; }
};

// ---- The audio system ------------------------------------------------------------

class SoundServerAudioSystem : public platform::audio::AudioSystem {
 public:
  UINT WaveGetNumDevs(WaveFamily family) override {
    std::shared_ptr<const Family> endpoints = Endpoints(family == WaveFamily::In ? Kind::Source : Kind::Sink);
    return endpoints ? static_cast<UINT>(endpoints->endpoints.size()) : 0;
  }
  MMRESULT WaveMessage(WaveFamily family, UINT_PTR device, UINT message, DWORD_PTR param1, DWORD_PTR param2) override {
    if (message != DRV_QUERYFUNCTIONINSTANCEIDSIZE && message != DRV_QUERYFUNCTIONINSTANCEID) {
      return MMSYSERR_NOTSUPPORTED;
    }
    std::shared_ptr<const Family> endpoints = Endpoints(family == WaveFamily::In ? Kind::Source : Kind::Sink);
    if (!endpoints || device >= endpoints->endpoints.size()) return MMSYSERR_BADDEVICEID;
    const std::u16string& id = endpoints->endpoints[device].id;
    DWORD bytes = static_cast<DWORD>((id.size() + 1) * sizeof(WCHAR));
    if (!param1) return kInvalidParameter;
    if (message == DRV_QUERYFUNCTIONINSTANCEIDSIZE) {
      *reinterpret_cast<DWORD*>(param1) = bytes;
      return MMSYSERR_NOERROR;
    }
    if (param2 < bytes) return kInvalidParameter;
    std::memcpy(reinterpret_cast<void*>(param1), id.c_str(), bytes);
    return MMSYSERR_NOERROR;
  }
  HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object) override {
    *object = nullptr;
    if (!Same(clsid, lornic::kClsidMMDeviceEnumerator) || !(context & CLSCTX_INPROC_SERVER)) {
      return REGDB_E_CLASSNOTREG;
    }
    if (outer) return kNoAggregation;
    if (!Same(iid, lornic::kIidIMMDeviceEnumerator) && !Same(iid, kIidIUnknown)) return E_NOINTERFACE;
    *object = static_cast<IMMDeviceEnumerator*>(new DeviceEnumerator());
    return S_OK;
  }
  bool Answers() override { return ServerAnswers(); }
  void CallBegins() override { BeginCall(); }
  void CallEnds() override { EndCall(); }
  uint64_t CallsCutShort() override { return lornic_linux::CallsCutShort(); }
};

// Made once and never destroyed: a thread the caller left running may
// still be inside a call while the process exits.
SoundServerAudioSystem* const g_soundServer = new SoundServerAudioSystem();

// Registered with the library's image; a system registered before (a test
// loading the library late) keeps its place. Unloading the library takes
// it back, so that later calls fail as without audio.
struct Registration {
  Registration() {
    if (sodium_init() < 0) return;
    platform::audio::AudioSystem* previous = platform::audio::SetAudioSystem(g_soundServer);
    if (previous) platform::audio::SetAudioSystem(previous);
  }
  ~Registration() {
    platform::audio::AudioSystem* current = platform::audio::SetAudioSystem(nullptr);
    if (current != g_soundServer) platform::audio::SetAudioSystem(current);
  }
} g_registration;

}  // namespace

}  // namespace lornic_linux
