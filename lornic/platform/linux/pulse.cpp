#include "pulse.h"

#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>

namespace lornic_linux {

namespace {

using Clock = std::chrono::steady_clock;

const char kBoundVariable[] = "VELMORA_SOUND_SERVER_TIMEOUT_MS";
const long kDefaultBoundMs = 2000;
const long kLongestBoundMs = 3600000;

int Slot(Kind kind) { return kind == Kind::Source ? 0 : 1; }

// The connection and the loop that carries it, with the device lists the
// server's events keep current. Guarded by the state's mutex.
struct Connection {
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pid_t pid = 0;
  std::string server;  // PULSE_SERVER when it was opened
  bool subscribed = false;
  DeviceList lists[2];
  // False until a kind is listed on this connection, and again after an
  // event that adds or removes a device of that kind.
  bool current[2] = {false, false};
  uint64_t listings = 0;  // made in this process, across connections

  void Close() {
    if (context) {
      pa_context_set_subscribe_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
      context = nullptr;
    }
    if (loop) {
      pa_mainloop_free(loop);
      loop = nullptr;
    }
    subscribed = false;
    current[0] = current[1] = false;
  }
};

struct State {
  std::timed_mutex mutex;
  Connection connection;
};

// The state is made once and never destroyed: a thread the caller left
// running may still be inside a request while the process exits.
alignas(State) unsigned char g_storage[sizeof(State)];
State* g_created = nullptr;

// In the child of a fork only the forking thread goes on; a lock another
// thread held stays held there for good. The child starts from a fresh
// state and leaves the parent's connection alone (its socket is the
// parent's).
void AfterForkInChild() {
  if (g_created) g_created = new (g_storage) State();
}

State& TheState() {
  static State* const state = [] {
    pthread_atfork(nullptr, nullptr, AfterForkInChild);
    return g_created = new (g_storage) State();
  }();
  return *state;
}

// When the library is unloaded (or the process ends) with no request under
// way, the connection is closed, and the lock kept: nothing may use the
// connection afterwards.
struct Unload {
  ~Unload() {
    State* state = g_created;
    if (!state || !state->mutex.try_lock()) return;
    if (state->connection.pid == getpid()) state->connection.Close();
  }
} g_unload;

std::string NamedServer() {
  const char* server = std::getenv("PULSE_SERVER");
  return server ? server : "";
}

bool Ready(const Connection& c) { return c.context && pa_context_get_state(c.context) == PA_CONTEXT_READY; }

// One turn of the loop, waiting no later than the deadline. False when the
// loop fails or the deadline has come.
bool Iterate(pa_mainloop* loop, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  int timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
  return pa_mainloop_prepare(loop, timeout) >= 0 && pa_mainloop_poll(loop) >= 0 && pa_mainloop_dispatch(loop) >= 0;
}

enum class Step { Finished, Broken, TimedOut };

// Runs the operation to its end. A connection that breaks meanwhile
// cancels it.
Step Complete(Connection& c, pa_operation* operation, Clock::time_point deadline) {
  Step step = Step::Finished;
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
    if (!Ready(c)) {
      step = Step::Broken;
      break;
    }
    if (!Iterate(c.loop, deadline)) {
      step = Clock::now() >= deadline ? Step::TimedOut : Step::Broken;
      break;
    }
  }
  if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
    pa_operation_cancel(operation);
  } else if (pa_operation_get_state(operation) != PA_OPERATION_DONE && step == Step::Finished) {
    step = Step::Broken;
  }
  pa_operation_unref(operation);
  return step;
}

void OnSuccess(pa_context*, int success, void* data) { *static_cast<bool*>(data) = success != 0; }

// Devices added or removed make that kind's list stale. A change of a
// device's volume or state keeps it: the list holds only names, which the
// server never changes.
void OnEvent(pa_context*, pa_subscription_event_type_t event, uint32_t, void* data) {
  auto* c = static_cast<Connection*>(data);
  unsigned type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  if (type != PA_SUBSCRIPTION_EVENT_NEW && type != PA_SUBSCRIPTION_EVENT_REMOVE) return;
  unsigned facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) c->current[Slot(Kind::Source)] = false;
  if (facility == PA_SUBSCRIPTION_EVENT_SINK) c->current[Slot(Kind::Sink)] = false;
}

bool Open(Connection& c, Clock::time_point deadline) {
  c.pid = getpid();
  c.server = NamedServer();
  c.loop = pa_mainloop_new();
  if (!c.loop) return false;
  // Refused in the child of a process that used libpulse.
  c.context = pa_context_new(pa_mainloop_get_api(c.loop), "LornicLib");
  if (!c.context) return false;
  // The server the client rules name (PULSE_SERVER, the user's runtime
  // directory, ...); none is started on our behalf: with no server there
  // are no endpoints.
  if (pa_context_connect(c.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
  for (;;) {
    pa_context_state_t state = pa_context_get_state(c.context);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state) || !Iterate(c.loop, deadline)) return false;
  }
  pa_context_set_subscribe_callback(c.context, OnEvent, &c);
  bool subscribed = false;
  pa_operation* operation = pa_context_subscribe(
      c.context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK),
      OnSuccess, &subscribed);
  if (!operation || Complete(c, operation, deadline) != Step::Finished) return false;
  // A server that refuses the events is listed afresh every time.
  c.subscribed = subscribed;
  return true;
}

// A connection fit for a request, opened afresh where the old one cannot
// serve.
bool Usable(Connection& c, Clock::time_point deadline) {
  if (c.pid != getpid()) {
    // A child made without the fork handlers: the parent's objects share
    // its socket; leave them.
    c.context = nullptr;
    c.loop = nullptr;
    c.subscribed = false;
    c.current[0] = c.current[1] = false;
  } else if (!Ready(c) || c.server != NamedServer()) {
    c.Close();
  } else {
    return true;
  }
  if (Open(c, deadline)) return true;
  c.Close();
  return false;
}

// One caller's turn at the connection: the lock, taken within the bound,
// and the deadline every request of the turn keeps.
class Turn {
 public:
  Turn()
      : deadline_(Clock::now() + Bound()), state_(TheState()), lock_(state_.mutex, std::defer_lock) {
    lock_.try_lock_until(deadline_);
  }

  Connection& connection() { return state_.connection; }

  // One request: `start` issues it on the context and returns its
  // operation. A connection that turns out broken (the server restarted
  // since the last request) is opened again once and the request repeated;
  // one whose server does not answer in time is dropped.
  Outcome Run(const std::function<pa_operation*(pa_context*)>& start) {
    if (!lock_.owns_lock()) return Outcome::Unanswered;
    Connection& c = state_.connection;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!Usable(c, deadline_)) return Outcome::Unanswered;
      pa_operation* operation = start(c.context);
      if (!operation) {
        // Refused at once (an argument libpulse does not take): the
        // connection is as good as it was.
        if (Ready(c)) return Outcome::Refused;
        c.Close();
        continue;
      }
      switch (Complete(c, operation, deadline_)) {
        case Step::Finished: return Outcome::Done;
        case Step::TimedOut: c.Close(); return Outcome::Unanswered;
        case Step::Broken: c.Close(); break;
      }
    }
    return Outcome::Unanswered;
  }

 private:
  Clock::time_point deadline_;
  State& state_;
  std::unique_lock<std::timed_mutex> lock_;
};

struct ServerDefaults {
  bool answered = false;
  std::string source, sink;
};

void OnServer(pa_context*, const pa_server_info* info, void* data) {
  auto* defaults = static_cast<ServerDefaults*>(data);
  if (!info) return;
  defaults->answered = true;
  defaults->source = info->default_source_name ? info->default_source_name : "";
  defaults->sink = info->default_sink_name ? info->default_sink_name : "";
}

Outcome AskServer(Turn& turn, ServerDefaults* defaults) {
  Outcome outcome = turn.Run([&](pa_context* context) {
    *defaults = ServerDefaults();
    return pa_context_get_server_info(context, OnServer, defaults);
  });
  if (outcome == Outcome::Done && !defaults->answered) return Outcome::Refused;
  return outcome;
}

struct InfoState {
  std::vector<DeviceInfo>* devices;
  bool ok = true;
};

template <class Info>
DeviceInfo FromInfo(const Info* info) {
  DeviceInfo d;
  d.name = info->name ? info->name : "";
  d.description = info->description ? info->description : d.name;
  d.index = info->index;
  const char* card = pa_proplist_gets(info->proplist, "alsa.card");
  d.alsaCard = card ? card : "";
  d.volume.assign(info->volume.values, info->volume.values + info->volume.channels);
  d.mute = info->mute != 0;
  return d;
}

void OnSource(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* state = static_cast<InfoState*>(data);
  if (eol < 0) state->ok = false;
  if (eol || !info) return;
  DeviceInfo d = FromInfo(info);
  d.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
  state->devices->push_back(std::move(d));
}

void OnSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* state = static_cast<InfoState*>(data);
  if (eol < 0) state->ok = false;
  if (eol || !info) return;
  state->devices->push_back(FromInfo(info));
}

Outcome ReadDevice(Turn& turn, Kind kind, const std::string& name, DeviceInfo* device) {
  std::vector<DeviceInfo> found;
  InfoState state{&found};
  Outcome outcome = turn.Run([&](pa_context* context) {
    found.clear();
    state.ok = true;
    return kind == Kind::Source ? pa_context_get_source_info_by_name(context, name.c_str(), OnSource, &state)
                                : pa_context_get_sink_info_by_name(context, name.c_str(), OnSink, &state);
  });
  if (outcome != Outcome::Done) return outcome;
  // A device the server no longer has.
  if (!state.ok || found.size() != 1) return Outcome::Refused;
  *device = std::move(found[0]);
  return Outcome::Done;
}

Outcome Succeeded(Outcome outcome, bool success) {
  return outcome == Outcome::Done && !success ? Outcome::Refused : outcome;
}

}  // namespace

std::chrono::milliseconds Bound() {
  long ms = kDefaultBoundMs;
  const char* text = std::getenv(kBoundVariable);
  if (text && *text) {
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (errno == 0 && *end == '\0' && value > 0) ms = std::min(value, kLongestBoundMs);
  }
  return std::chrono::milliseconds(ms);
}

Outcome ListDevices(Kind kind, DeviceList* list) {
  Turn turn;
  ServerDefaults defaults;
  // The server's answer comes after every event it sent before: the list
  // below is then as current as a listing made now.
  Outcome outcome = AskServer(turn, &defaults);
  if (outcome != Outcome::Done) return outcome;
  Connection& c = turn.connection();
  const int slot = Slot(kind);
  if (!c.current[slot]) {
    // Marked current before the listing: an event that arrives meanwhile
    // marks it stale again, and the next request lists once more.
    c.current[slot] = c.subscribed;
    std::vector<DeviceInfo> devices;
    InfoState state{&devices};
    outcome = turn.Run([&](pa_context* context) {
      devices.clear();
      state.ok = true;
      return kind == Kind::Source ? pa_context_get_source_info_list(context, OnSource, &state)
                                  : pa_context_get_sink_info_list(context, OnSink, &state);
    });
    if (outcome == Outcome::Done && !state.ok) outcome = Outcome::Refused;
    if (outcome != Outcome::Done) {
      c.current[slot] = false;
      return outcome;
    }
    c.lists[slot].devices.clear();
    for (const DeviceInfo& d : devices) c.lists[slot].devices.push_back({d.name, d.monitor});
    c.lists[slot].listing = ++c.listings;
  }
  *list = c.lists[slot];
  list->preferred = kind == Kind::Source ? defaults.source : defaults.sink;
  return Outcome::Done;
}

Outcome GetDevice(Kind kind, const std::string& name, DeviceInfo* device) {
  Turn turn;
  return ReadDevice(turn, kind, name, device);
}

Outcome SetVolumes(Kind kind, const std::string& name, const std::vector<std::pair<unsigned, uint32_t>>& levels,
                   unsigned channels) {
  Turn turn;
  std::vector<bool> given(channels, false);
  for (const auto& level : levels) {
    if (level.first < channels) given[level.first] = true;
  }
  std::vector<uint32_t> volume(channels, 0);
  if (channels == 0 || std::find(given.begin(), given.end(), false) != given.end()) {
    // The channels not given keep what the server has now.
    DeviceInfo d;
    Outcome read = ReadDevice(turn, kind, name, &d);
    if (read != Outcome::Done) return read;
    volume = d.volume;
  }
  for (const auto& level : levels) {
    if (level.first >= volume.size()) return Outcome::Refused;
    volume[level.first] = level.second;
  }
  pa_cvolume wanted;
  pa_cvolume_init(&wanted);
  if (volume.empty() || volume.size() > PA_CHANNELS_MAX) return Outcome::Refused;
  wanted.channels = static_cast<uint8_t>(volume.size());
  std::copy(volume.begin(), volume.end(), wanted.values);
  if (!pa_cvolume_valid(&wanted)) return Outcome::Refused;
  bool success = false;
  Outcome outcome = turn.Run([&](pa_context* context) {
    return kind == Kind::Source
               ? pa_context_set_source_volume_by_name(context, name.c_str(), &wanted, OnSuccess, &success)
               : pa_context_set_sink_volume_by_name(context, name.c_str(), &wanted, OnSuccess, &success);
  });
  return Succeeded(outcome, success);
}

Outcome SetMute(Kind kind, const std::string& name, bool mute) {
  Turn turn;
  bool success = false;
  Outcome outcome = turn.Run([&](pa_context* context) {
    return kind == Kind::Source ? pa_context_set_source_mute_by_name(context, name.c_str(), mute, OnSuccess, &success)
                                : pa_context_set_sink_mute_by_name(context, name.c_str(), mute, OnSuccess, &success);
  });
  return Succeeded(outcome, success);
}

bool ServerAnswers() {
  Turn turn;
  ServerDefaults defaults;
  return AskServer(turn, &defaults) == Outcome::Done;
}

uint32_t NormalVolume() { return PA_VOLUME_NORM; }

uint32_t MaximumVolume() { return PA_VOLUME_MAX; }

double VolumeToDb(uint32_t volume) { return pa_sw_volume_to_dB(volume); }

uint32_t VolumeFromDb(double db) { return pa_sw_volume_from_dB(db); }

}  // namespace lornic_linux
