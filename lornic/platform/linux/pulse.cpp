#include "pulse.h"

#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <unordered_map>

namespace lornic_linux {

namespace {

using Clock = std::chrono::steady_clock;

const char kBoundVariable[] = "VELMORA_SOUND_SERVER_TIMEOUT_MS";
const long kDefaultBoundMs = 2000;
const long kLongestBoundMs = 3600000;

// PipeWire's server answers each connection from a view of the devices of
// its own, and such a view has been seen (0.3.65, on a loaded machine) to
// miss a change of the default device for good: another client sees the
// new default at once, this connection keeps the old one until the next
// change. A new connection always starts from the server's present state,
// so one that has served this long is opened afresh when a call begins.
const auto kPipeWireViewLife = std::chrono::milliseconds(1000);

int Slot(Kind kind) { return kind == Kind::Source ? 0 : 1; }

using Entries = std::vector<DeviceList::Entry>;

// The connection and the loop that carries it, with the device lists the
// server's events keep current. Guarded by the state's mutex.
struct Connection {
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pid_t pid = 0;
  std::string server;  // PULSE_SERVER when it was opened
  uint64_t serial = 0;  // which connection of this process
  Clock::time_point opened;
  bool pipewire = false;  // the server says it is PipeWire's
  bool subscribed = false;
  std::shared_ptr<const Entries> lists[2];
  uint64_t listing[2] = {0, 0};
  // False until a kind is listed on this connection, and again after an
  // event that adds or removes a device of that kind.
  bool current[2] = {false, false};
  // Changes sent on the connection whose answer had not come by their
  // call's deadline: the server may still make them, and answers them in
  // their turn.
  struct Unanswered {
    pa_operation* operation;
    bool* success;  // written by the answer
    Kind kind;
    uint32_t index;
  };
  std::vector<Unanswered> changes;

  // Changes answered since are let go.
  void Sweep() {
    changes.erase(std::remove_if(changes.begin(), changes.end(),
                                 [](const Unanswered& u) {
                                   if (pa_operation_get_state(u.operation) == PA_OPERATION_RUNNING) return false;
                                   pa_operation_unref(u.operation);
                                   delete u.success;
                                   return true;
                                 }),
                  changes.end());
  }
  // Whether a change of the device (of any device of the kind, with no
  // index) is still unanswered.
  bool Changing(Kind kind, uint32_t index) {
    Sweep();
    return std::any_of(changes.begin(), changes.end(), [&](const Unanswered& u) {
      return u.kind == kind && (u.index == index || index == PA_INVALID_INDEX);
    });
  }

  void Close() {
    for (const Unanswered& u : changes) {
      // Cancelled first: no answer writes to what is deleted.
      pa_operation_cancel(u.operation);
      pa_operation_unref(u.operation);
      delete u.success;
    }
    changes.clear();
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
    Forget();
  }
  // What was learnt on the connection.
  void Forget() {
    pipewire = false;
    subscribed = false;
    current[0] = current[1] = false;
    lists[0].reset();
    lists[1].reset();
  }
};

// A put-back the server did not confirm, for the next call to make.
struct PendingPutBack {
  std::string server;
  DeviceRef device;
  Levels levels, moved;
  unsigned channels;
};

struct State {
  std::timed_mutex mutex;
  Connection connection;
  uint64_t listings = 0;     // made in this process, across connections
  uint64_t connections = 0;  // opened in this process
  std::mutex pendingMutex;   // guards `pending`, taken alone
  std::vector<PendingPutBack> pending;
  std::atomic<bool> anyPending{false};
};

// The state is made once and never destroyed: a thread the caller left
// running may still be inside a request while the process exits.
alignas(State) unsigned char g_storage[sizeof(State)];
State* g_created = nullptr;
std::atomic<uint64_t> g_cutShort{0};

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

// ---- The call on this thread -------------------------------------------------

struct ServerDefaults {
  bool answered = false;
  std::string source, sink, name;
};

// What one call of the library has seen of the server, and how long it may
// still wait for it.
struct CallState {
  int depth = 0;
  Clock::time_point deadline;
  bool cutShort = false;  // a request went unanswered: the call is over
  bool asked = false;     // the server's information, with the defaults
  ServerDefaults defaults;
  bool listed[2] = {false, false};
  DeviceList lists[2];
  // Devices read one by one, and whether every device of the kind was read
  // at once: a call that reads more than one device of a kind (a tool
  // listing them all) reads them all in one request.
  int readAlone[2] = {0, 0};
  bool readAll[2] = {false, false};
  // Devices read, as the call last saw them, by kind and index.
  struct Seen {
    DeviceInfo info;
    uint64_t connection;  // read on
  };
  std::unordered_map<uint64_t, Seen> seen;

  static uint64_t Key(Kind kind, uint32_t index) { return (kind == Kind::Source ? 0 : 1ull << 32) | index; }
  const Seen* Find(const DeviceRef& d) const {
    auto found = seen.find(Key(d.kind, d.index));
    return found != seen.end() && found->second.info.name == d.name ? &found->second : nullptr;
  }
  void Remember(Kind kind, const DeviceInfo& info, uint64_t connection) {
    seen[Key(kind, info.index)] = {info, connection};
    verified[Key(kind, info.index)] = {info.name, connection};
  }
  // What the device's settings are is no longer known; that its index
  // names it on that connection still is.
  void Forget(const DeviceRef& d) { seen.erase(Key(d.kind, d.index)); }

  // Indexes the server showed naming a device, and on which connection:
  // on that connection the index names that device or none.
  std::unordered_map<uint64_t, std::pair<std::string, uint64_t>> verified;
  bool Verified(const DeviceRef& d, uint64_t connection) const {
    auto found = verified.find(Key(d.kind, d.index));
    return found != verified.end() && found->second.first == d.name && found->second.second == connection;
  }
};

thread_local CallState t_call;

void MakePendingPutBacks();

// Public requests made outside a call are calls of their own.
class CallGuard {
 public:
  CallGuard() { BeginCall(); }
  ~CallGuard() { EndCall(); }
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;
};

// The deadline an ordinary request of the call keeps; false once the call
// is over (a request unanswered, or its time gone).
bool RequestDeadline(Clock::time_point* deadline) {
  if (!t_call.cutShort && Clock::now() >= t_call.deadline) t_call.cutShort = true;
  *deadline = t_call.deadline;
  return !t_call.cutShort;
}

// ---- Requests ------------------------------------------------------------------

bool Ready(const Connection& c) { return c.context && pa_context_get_state(c.context) == PA_CONTEXT_READY; }

// One turn of the loop, waiting no later than the deadline. False when the
// loop fails or the deadline has come.
bool Iterate(pa_mainloop* loop, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  int timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left);
  return pa_mainloop_prepare(loop, timeout) >= 0 && pa_mainloop_poll(loop) >= 0 && pa_mainloop_dispatch(loop) >= 0;
}

enum class Step { Finished, Refused, Broken, TimedOut };

// Runs the operations to their end. A connection that breaks meanwhile
// cancels them. An operation cancelled for its deadline stays sent: the
// server answers it later, to no one.
Step Complete(Connection& c, const std::vector<pa_operation*>& operations, Clock::time_point deadline,
              pa_operation* keep = nullptr) {
  auto running = [&] {
    return std::any_of(operations.begin(), operations.end(),
                       [](pa_operation* o) { return pa_operation_get_state(o) == PA_OPERATION_RUNNING; });
  };
  Step step = Step::Finished;
  while (running()) {
    if (!Ready(c)) {
      step = Step::Broken;
      break;
    }
    if (!Iterate(c.loop, deadline)) {
      step = Clock::now() >= deadline ? Step::TimedOut : Step::Broken;
      break;
    }
  }
  for (pa_operation* o : operations) {
    // A change still under way when the time is up is left to its caller.
    if (o == keep && step == Step::TimedOut && pa_operation_get_state(o) == PA_OPERATION_RUNNING) continue;
    if (pa_operation_get_state(o) == PA_OPERATION_RUNNING) {
      pa_operation_cancel(o);
    } else if (pa_operation_get_state(o) != PA_OPERATION_DONE && step == Step::Finished) {
      step = Step::Broken;
    }
    pa_operation_unref(o);
  }
  return step;
}

void OnSuccess(pa_context*, int success, void* data) { *static_cast<bool*>(data) = success != 0; }

// Devices added or removed make that kind's list stale. A change of a
// device's volume or state keeps it: the list holds only names and
// indexes, which the server never changes.
void OnEvent(pa_context*, pa_subscription_event_type_t event, uint32_t, void* data) {
  auto* c = static_cast<Connection*>(data);
  unsigned type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  if (type != PA_SUBSCRIPTION_EVENT_NEW && type != PA_SUBSCRIPTION_EVENT_REMOVE) return;
  unsigned facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) c->current[Slot(Kind::Source)] = false;
  if (facility == PA_SUBSCRIPTION_EVENT_SINK) c->current[Slot(Kind::Sink)] = false;
}

bool Open(State& state, Clock::time_point deadline) {
  Connection& c = state.connection;
  c.pid = getpid();
  c.server = NamedServer();
  c.serial = ++state.connections;
  c.opened = Clock::now();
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
    pa_context_state_t s = pa_context_get_state(c.context);
    if (s == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(s) || !Iterate(c.loop, deadline)) return false;
  }
  pa_context_set_subscribe_callback(c.context, OnEvent, &c);
  bool subscribed = false;
  pa_operation* operation = pa_context_subscribe(
      c.context, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK),
      OnSuccess, &subscribed);
  if (!operation || Complete(c, {operation}, deadline) != Step::Finished) return false;
  // A server that refuses the events is listed afresh every time.
  c.subscribed = subscribed;
  return true;
}

// A connection fit for a request, opened afresh where the old one cannot
// serve.
bool Usable(State& state, Clock::time_point deadline) {
  Connection& c = state.connection;
  if (c.pid != getpid()) {
    // A child made without the fork handlers: the parent's objects share
    // its socket; leave them.
    c.context = nullptr;
    c.loop = nullptr;
    c.changes.clear();
    c.Forget();
  } else if (!Ready(c) || c.server != NamedServer()) {
    c.Close();
  } else {
    return true;
  }
  if (Open(state, deadline)) return true;
  c.Close();
  return false;
}

using Start = std::function<bool(pa_context*, std::vector<pa_operation*>*)>;

// One caller's turn at the connection: the lock, taken within the
// deadline, which every request of the turn keeps.
class Turn {
 public:
  explicit Turn(Clock::time_point deadline)
      : deadline_(deadline), state_(TheState()), lock_(state_.mutex, std::defer_lock) {
    if (Clock::now() < deadline_) lock_.try_lock_until(deadline_);
    if (!lock_.owns_lock()) t_call.cutShort = true;
  }

  bool Held() const { return lock_.owns_lock(); }
  State& state() { return state_; }
  Connection& connection() { return state_.connection; }

  // The connection, opened if need be.
  bool Ready() {
    if (!Held()) return false;
    if (Usable(state_, deadline_)) return true;
    if (Clock::now() >= deadline_) t_call.cutShort = true;
    return false;
  }

  // One try on the connection as it is: `start` issues the operations
  // (false: libpulse refused one at once), which are then run to their
  // end together.
  // `keep`, where given, names after `start` an operation that is not
  // cancelled when the time is up (Complete).
  Step Once(const Start& start, pa_operation* const* keep = nullptr) {
    Connection& c = state_.connection;
    std::vector<pa_operation*> operations;
    bool issued = start(c.context, &operations);
    operations.erase(std::remove(operations.begin(), operations.end(), nullptr), operations.end());
    Step step = Complete(c, operations, deadline_, keep ? *keep : nullptr);
    if (step == Step::TimedOut) {
      t_call.cutShort = true;
    } else if (step == Step::Broken) {
      c.Close();
    } else if (!issued) {
      // Refused at once (an argument libpulse does not take): the
      // connection is as good as it was, unless it broke.
      if (!lornic_linux::Ready(c)) {
        c.Close();
        return Step::Broken;
      }
      return Step::Refused;
    }
    return step;
  }

  // Until the server has answered the earlier changes of the device on
  // this connection (of any device of the kind, with no index), at most
  // until `until`. PipeWire's server drops a volume set that comes while
  // another set of the device is under way, and answers a read meanwhile
  // from what it showed before. False when they are still unanswered then.
  bool AfterEarlierChanges(Kind kind, uint32_t index, Clock::time_point until) {
    Connection& c = state_.connection;
    while (c.Changing(kind, index)) {
      if (!lornic_linux::Ready(c) || !Iterate(c.loop, std::min(until, deadline_))) return false;
    }
    return true;
  }

  Clock::time_point deadline() const { return deadline_; }

  // One request, made again once on a fresh connection where the
  // connection turns out broken (the server restarted since the last
  // request).
  Outcome Run(const Start& start) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!Ready()) return Outcome::Unanswered;
      switch (Once(start)) {
        case Step::Finished: return Outcome::Done;
        case Step::Refused: return Outcome::Refused;
        case Step::TimedOut: return Outcome::Unanswered;
        case Step::Broken: break;
      }
    }
    return Outcome::Unanswered;
  }

 private:
  Clock::time_point deadline_;
  State& state_;
  std::unique_lock<std::timed_mutex> lock_;
};

void OnServer(pa_context*, const pa_server_info* info, void* data) {
  auto* defaults = static_cast<ServerDefaults*>(data);
  if (!info) return;
  defaults->answered = true;
  defaults->source = info->default_source_name ? info->default_source_name : "";
  defaults->sink = info->default_sink_name ? info->default_sink_name : "";
  defaults->name = info->server_name ? info->server_name : "";
}

Outcome AskServer(Turn& turn, ServerDefaults* defaults) {
  Outcome outcome = turn.Run([&](pa_context* context, std::vector<pa_operation*>* operations) {
    *defaults = ServerDefaults();
    operations->push_back(pa_context_get_server_info(context, OnServer, defaults));
    return operations->back() != nullptr;
  });
  if (outcome == Outcome::Done && !defaults->answered) return Outcome::Refused;
  if (outcome == Outcome::Done) turn.connection().pipewire = defaults->name.find("PipeWire") != std::string::npos;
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

// Asks for the device at the index; `found` receives what the server has
// there, if anything.
pa_operation* AskDevice(pa_context* context, const DeviceRef& d, InfoState* state) {
  return d.kind == Kind::Source ? pa_context_get_source_info_by_index(context, d.index, OnSource, state)
                                : pa_context_get_sink_info_by_index(context, d.index, OnSink, state);
}

// Whether the server's answer about the index is the device listed there.
bool IsTheDevice(const InfoState& state, const DeviceRef& d) {
  return state.ok && state.devices->size() == 1 && (*state.devices)[0].name == d.name &&
         (*state.devices)[0].index == d.index;
}

// Waits for the earlier changes of the device (any of the kind, with no
// index) on a usable connection.
Outcome AfterChanges(Turn& turn, Kind kind, uint32_t index) {
  if (!turn.Ready()) return Outcome::Unanswered;
  if (turn.AfterEarlierChanges(kind, index, turn.deadline())) return Outcome::Done;
  if (!Ready(turn.connection())) {
    turn.connection().Close();
    return Outcome::Done;  // the next request opens a fresh connection
  }
  t_call.cutShort = true;
  return Outcome::Unanswered;
}

Outcome ReadDevice(Turn& turn, const DeviceRef& d, DeviceInfo* device) {
  std::vector<DeviceInfo> found;
  InfoState state{&found};
  Outcome waited = AfterChanges(turn, d.kind, d.index);
  if (waited != Outcome::Done) return waited;
  Outcome outcome = turn.Run([&](pa_context* context, std::vector<pa_operation*>* operations) {
    found.clear();
    state.ok = true;
    operations->push_back(AskDevice(context, d, &state));
    return operations->back() != nullptr;
  });
  if (outcome != Outcome::Done) return outcome;
  // A device the server no longer has, or another one at its index.
  if (!IsTheDevice(state, d)) return Outcome::Refused;
  *device = std::move(found[0]);
  return Outcome::Done;
}

// Every device of the kind as the server lists them; `eachTry` runs
// before each try of the request.
Outcome ListInfo(Turn& turn, Kind kind, std::vector<DeviceInfo>* devices,
                 const std::function<void()>& eachTry = nullptr) {
  InfoState state{devices};
  Outcome outcome = turn.Run([&](pa_context* context, std::vector<pa_operation*>* operations) {
    if (eachTry) eachTry();
    devices->clear();
    state.ok = true;
    operations->push_back(kind == Kind::Source ? pa_context_get_source_info_list(context, OnSource, &state)
                                               : pa_context_get_sink_info_list(context, OnSink, &state));
    return operations->back() != nullptr;
  });
  return outcome == Outcome::Done && !state.ok ? Outcome::Refused : outcome;
}

// Every device of the kind, as the call sees it from now on.
Outcome ReadAll(Turn& turn, Kind kind) {
  std::vector<DeviceInfo> devices;
  Outcome waited = AfterChanges(turn, kind, PA_INVALID_INDEX);
  if (waited != Outcome::Done) return waited;
  Outcome outcome = ListInfo(turn, kind, &devices);
  if (outcome != Outcome::Done) return outcome;
  const uint64_t serial = turn.connection().serial;
  for (const DeviceInfo& d : devices) {
    if (!t_call.Find({kind, d.name, d.index})) t_call.Remember(kind, d, serial);
  }
  t_call.readAll[Slot(kind)] = true;
  return Outcome::Done;
}

Outcome SeeDevice(Turn& turn, const DeviceRef& d, DeviceInfo* device) {
  const int slot = Slot(d.kind);
  if (!t_call.Find(d) && !t_call.readAll[slot] && t_call.readAlone[slot] >= 1) {
    Outcome outcome = ReadAll(turn, d.kind);
    if (outcome == Outcome::Unanswered) return outcome;
  }
  if (const CallState::Seen* seen = t_call.Find(d)) {
    *device = seen->info;
    return Outcome::Done;
  }
  // Not among all the devices read: gone, or another device at the index.
  if (t_call.readAll[slot]) return Outcome::Refused;
  ++t_call.readAlone[slot];
  Outcome outcome = ReadDevice(turn, d, device);
  if (outcome == Outcome::Done) t_call.Remember(d.kind, *device, turn.connection().serial);
  return outcome;
}

// Issues a change; the server's answer writes whether it was made.
using Set = std::function<pa_operation*(pa_context*, bool* success)>;

// Makes a change by the device's index and reads the device back after it
// in the same round trip. Unless the call has read the device on this very
// connection, the index is first held to the device's name (another device
// may have it: a server restarted since the listing gives its indexes
// anew). The change stands only where the server took it and the device
// read back is still the one listed.
Outcome Change(Turn& turn, const DeviceRef& d, const Set& set, DeviceInfo* after, bool putBack = false) {
  t_call.Forget(d);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!turn.Ready()) return Outcome::Unanswered;
    const uint64_t serial = turn.connection().serial;
    std::vector<DeviceInfo> found;
    InfoState state{&found};
    if (!t_call.Verified(d, serial)) {
      Step step = turn.Once([&](pa_context* context, std::vector<pa_operation*>* operations) {
        operations->push_back(AskDevice(context, d, &state));
        return operations->back() != nullptr;
      });
      if (step == Step::Broken) continue;
      if (step == Step::TimedOut) return Outcome::Unanswered;
      if (step == Step::Refused || !IsTheDevice(state, d)) return Outcome::Refused;
      t_call.verified[CallState::Key(d.kind, d.index)] = {d.name, serial};
      found.clear();
    }
    // A change behind one of the device still unanswered waits for it. A
    // put-back goes out after half its time all the same: queued behind
    // the change it undoes, it is made in its turn once the server goes on.
    Clock::time_point now = Clock::now();
    if (!turn.AfterEarlierChanges(d.kind, d.index, putBack ? now + (turn.deadline() - now) / 2 : turn.deadline()) &&
        !putBack) {
      if (!Ready(turn.connection())) {
        turn.connection().Close();
        continue;
      }
      t_call.cutShort = true;
      return Outcome::Unanswered;
    }
    auto* success = new bool(false);
    pa_operation* change = nullptr;
    Step step = turn.Once(
        [&](pa_context* context, std::vector<pa_operation*>* operations) {
          change = set(context, success);
          operations->push_back(change);
          if (!change) return false;
          operations->push_back(AskDevice(context, d, &state));
          return operations->back() != nullptr;
        },
        &change);
    if (step == Step::TimedOut && change && pa_operation_get_state(change) == PA_OPERATION_RUNNING) {
      turn.connection().changes.push_back({change, success, d.kind, d.index});
      return Outcome::Unanswered;
    }
    bool made = *success;
    delete success;
    if (step == Step::Broken) continue;
    if (step == Step::TimedOut) return Outcome::Unanswered;
    if (step == Step::Refused || !made || !IsTheDevice(state, d)) return Outcome::Refused;
    *after = std::move(found[0]);
    t_call.Remember(d.kind, *after, serial);
    return Outcome::Done;
  }
  return Outcome::Unanswered;
}

// The device's whole volume with the given channels changed; false where a
// channel is not the device's.
bool WholeVolume(const std::vector<uint32_t>& now, const Levels& levels, pa_cvolume* wanted) {
  std::vector<uint32_t> volume = now;
  for (const auto& level : levels) {
    if (level.first >= volume.size()) return false;
    volume[level.first] = level.second;
  }
  pa_cvolume_init(wanted);
  if (volume.empty() || volume.size() > PA_CHANNELS_MAX) return false;
  wanted->channels = static_cast<uint8_t>(volume.size());
  std::copy(volume.begin(), volume.end(), wanted->values);
  return pa_cvolume_valid(wanted) != 0;
}

Set SetVolumeRequest(const DeviceRef& d, const pa_cvolume& wanted) {
  return [&d, wanted](pa_context* context, bool* success) {
    return d.kind == Kind::Source
               ? pa_context_set_source_volume_by_index(context, d.index, &wanted, OnSuccess, success)
               : pa_context_set_sink_volume_by_index(context, d.index, &wanted, OnSuccess, success);
  };
}

// The volumes the channels are to have, the others as they are: read by
// the call unless every channel is given.
Outcome VolumeOf(Turn& turn, const DeviceRef& d, const Levels& levels, unsigned channels, pa_cvolume* wanted) {
  std::vector<bool> given(channels, false);
  for (const auto& level : levels) {
    if (level.first < channels) given[level.first] = true;
  }
  std::vector<uint32_t> now(channels, 0);
  if (channels == 0 || std::find(given.begin(), given.end(), false) != given.end()) {
    DeviceInfo info;
    Outcome seen = SeeDevice(turn, d, &info);
    if (seen != Outcome::Done) return seen;
    now = info.volume;
  }
  return WholeVolume(now, levels, wanted) ? Outcome::Done : Outcome::Refused;
}

bool Shows(const DeviceInfo& info, const Levels& levels) {
  return std::all_of(levels.begin(), levels.end(), [&](const auto& level) {
    return level.first < info.volume.size() && info.volume[level.first] == level.second;
  });
}

void KeepPutBack(PendingPutBack record) {
  State& state = TheState();
  std::lock_guard<std::mutex> lock(state.pendingMutex);
  auto same = std::find_if(state.pending.begin(), state.pending.end(), [&](const PendingPutBack& p) {
    return p.server == record.server && p.device.kind == record.device.kind && p.device.index == record.device.index &&
           p.device.name == record.device.name;
  });
  if (same != state.pending.end()) {
    // The first record knows the level from before any of the moves.
    for (const auto& moved : record.moved) {
      for (auto& m : same->moved) {
        if (m.first == moved.first) m.second = moved.second;
      }
    }
  } else {
    state.pending.push_back(std::move(record));
  }
  state.anyPending = true;
}

void DropPutBack(const DeviceRef& d) {
  State& state = TheState();
  if (!state.anyPending) return;
  std::lock_guard<std::mutex> lock(state.pendingMutex);
  const std::string server = NamedServer();
  state.pending.erase(std::remove_if(state.pending.begin(), state.pending.end(),
                                     [&](const PendingPutBack& p) {
                                       return p.server == server && p.device.kind == d.kind &&
                                              p.device.index == d.index && p.device.name == d.name;
                                     }),
                      state.pending.end());
  state.anyPending = !state.pending.empty();
}

// A put-back kept from an earlier call: the device is read, and channels
// it still shows at the levels that call moved them to go back. False
// while the server does not answer.
bool Redo(const PendingPutBack& p) {
  Clock::time_point deadline;
  if (!RequestDeadline(&deadline)) return false;
  Turn turn(deadline);
  DeviceInfo now;
  Outcome read = SeeDevice(turn, p.device, &now);
  if (read == Outcome::Unanswered) return false;
  if (read != Outcome::Done) return true;  // gone, or another device: nothing of ours there
  Levels back;
  for (const auto& level : p.levels) {
    for (const auto& moved : p.moved) {
      if (moved.first == level.first && level.first < now.volume.size() && now.volume[level.first] == moved.second) {
        back.push_back(level);
      }
    }
  }
  if (back.empty()) return true;
  pa_cvolume wanted;
  if (!WholeVolume(now.volume, back, &wanted)) return true;
  DeviceInfo after;
  return Change(turn, p.device, SetVolumeRequest(p.device, wanted), &after) != Outcome::Unanswered;
}

void MakePendingPutBacks() {
  State& state = TheState();
  if (!state.anyPending) return;
  std::vector<PendingPutBack> records;
  {
    std::lock_guard<std::mutex> lock(state.pendingMutex);
    records.swap(state.pending);
    state.anyPending = false;
  }
  const std::string server = NamedServer();
  for (PendingPutBack& p : records) {
    // Another server's records wait until it is named again.
    if (p.server != server || !Redo(p)) KeepPutBack(std::move(p));
  }
}

}  // namespace

void BeginCall() {
  if (t_call.depth++ > 0) return;
  t_call.deadline = Clock::now() + Bound();
  t_call.cutShort = false;
  t_call.asked = false;
  t_call.listed[0] = t_call.listed[1] = false;
  t_call.lists[0] = t_call.lists[1] = DeviceList();
  t_call.readAlone[0] = t_call.readAlone[1] = 0;
  t_call.readAll[0] = t_call.readAll[1] = false;
  t_call.seen.clear();
  t_call.verified.clear();
  // What an earlier call moved and could not see put back comes first.
  MakePendingPutBacks();
}

void EndCall() {
  if (t_call.depth <= 0 || --t_call.depth > 0) return;
  if (t_call.cutShort) ++g_cutShort;
  t_call.lists[0] = t_call.lists[1] = DeviceList();
  t_call.seen.clear();
  t_call.verified.clear();
}

uint64_t CallsCutShort() { return g_cutShort.load(); }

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
  CallGuard call;
  const int slot = Slot(kind);
  if (t_call.listed[slot]) {
    *list = t_call.lists[slot];
    return Outcome::Done;
  }
  Clock::time_point deadline;
  if (!RequestDeadline(&deadline)) return Outcome::Unanswered;
  Turn turn(deadline);
  if (!turn.Held()) return Outcome::Unanswered;
  Connection& c = turn.connection();
  if (!t_call.asked) {
    // Not while a change on it waits for its answer: what comes after the
    // change keeps its place behind it.
    if (c.context && c.pipewire && Clock::now() - c.opened >= kPipeWireViewLife &&
        !c.Changing(Kind::Source, PA_INVALID_INDEX) && !c.Changing(Kind::Sink, PA_INVALID_INDEX)) {
      c.Close();
    }
    // The server's answer comes after every event it sent before: the
    // list below is then as current as a listing made now.
    Outcome outcome = AskServer(turn, &t_call.defaults);
    if (outcome != Outcome::Done) return outcome;
    t_call.asked = true;
  }
  if (!c.current[slot] || !c.lists[slot]) {
    // Marked current before the listing: an event that arrives meanwhile
    // marks it stale again, and the next call lists once more.
    std::vector<DeviceInfo> devices;
    Outcome outcome = ListInfo(turn, kind, &devices, [&] { c.current[slot] = c.subscribed; });
    if (outcome != Outcome::Done) {
      c.current[slot] = false;
      return outcome;
    }
    auto entries = std::make_shared<Entries>();
    entries->reserve(devices.size());
    for (const DeviceInfo& d : devices) entries->push_back({d.name, d.index, d.monitor});
    // The listing read every device: the call sees them as listed.
    for (const DeviceInfo& d : devices) t_call.Remember(kind, d, c.serial);
    t_call.readAll[slot] = true;
    c.lists[slot] = std::move(entries);
    c.listing[slot] = ++turn.state().listings;
  }
  DeviceList& mine = t_call.lists[slot];
  mine.devices = c.lists[slot];
  mine.listing = c.listing[slot];
  mine.connection = c.serial;
  mine.preferred = kind == Kind::Source ? t_call.defaults.source : t_call.defaults.sink;
  t_call.listed[slot] = true;
  *list = mine;
  return Outcome::Done;
}

Outcome GetDevice(const DeviceRef& device, DeviceInfo* info) {
  CallGuard call;
  if (const CallState::Seen* seen = t_call.Find(device)) {
    *info = seen->info;
    return Outcome::Done;
  }
  Clock::time_point deadline;
  if (!RequestDeadline(&deadline)) return Outcome::Unanswered;
  Turn turn(deadline);
  return SeeDevice(turn, device, info);
}

Outcome SetVolumes(const DeviceRef& device, const Levels& levels, unsigned channels) {
  CallGuard call;
  Clock::time_point deadline;
  if (!RequestDeadline(&deadline)) return Outcome::Unanswered;
  Turn turn(deadline);
  pa_cvolume wanted;
  Outcome outcome = VolumeOf(turn, device, levels, channels, &wanted);
  if (outcome != Outcome::Done) return outcome;
  DeviceInfo after;
  return Change(turn, device, SetVolumeRequest(device, wanted), &after);
}

Outcome PutBack(const DeviceRef& device, const Levels& levels, const Levels& moved, unsigned channels) {
  CallGuard call;
  // Past the call's deadline, and after a request left unanswered: what
  // the call moved goes back whatever became of the call.
  Turn turn(t_call.deadline + Bound());
  Outcome outcome = Outcome::Unanswered;
  pa_cvolume wanted;
  if (turn.Held()) outcome = VolumeOf(turn, device, levels, channels, &wanted);
  DeviceInfo after;
  if (outcome == Outcome::Done) outcome = Change(turn, device, SetVolumeRequest(device, wanted), &after, true);
  if (outcome == Outcome::Done && !Shows(after, levels)) outcome = Outcome::Refused;
  if (outcome == Outcome::Unanswered) {
    t_call.cutShort = true;
    KeepPutBack({NamedServer(), device, levels, moved, channels});
  } else {
    DropPutBack(device);
  }
  return outcome;
}

Outcome SetMute(const DeviceRef& device, bool mute) {
  CallGuard call;
  Clock::time_point deadline;
  if (!RequestDeadline(&deadline)) return Outcome::Unanswered;
  Turn turn(deadline);
  DeviceInfo after;
  return Change(
      turn, device,
      [&](pa_context* context, bool* success) {
        return device.kind == Kind::Source
                   ? pa_context_set_source_mute_by_index(context, device.index, mute, OnSuccess, success)
                   : pa_context_set_sink_mute_by_index(context, device.index, mute, OnSuccess, success);
      },
      &after);
}

bool ServerAnswers() {
  CallGuard call;
  Clock::time_point deadline;
  if (!RequestDeadline(&deadline)) return false;
  Turn turn(deadline);
  ServerDefaults defaults;
  return AskServer(turn, &defaults) == Outcome::Done;
}

uint32_t NormalVolume() { return PA_VOLUME_NORM; }

uint32_t MaximumVolume() { return PA_VOLUME_MAX; }

double VolumeToDb(uint32_t volume) { return pa_sw_volume_to_dB(volume); }

uint32_t VolumeFromDb(double db) { return pa_sw_volume_from_dB(db); }

}  // namespace lornic_linux
