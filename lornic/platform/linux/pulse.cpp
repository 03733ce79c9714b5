#include "pulse.h"

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <mutex>

namespace lornic_linux {

namespace {

// The connection and the loop that carries it. Guarded by g_mutex.
struct Connection {
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pid_t pid = 0;
  std::string server;  // PULSE_SERVER when it was opened

  void Close() {
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
      context = nullptr;
    }
    if (loop) {
      pa_mainloop_free(loop);
      loop = nullptr;
    }
  }
  ~Connection() {
    // After fork the parent's connection is not this process's to close.
    if (pid == getpid()) Close();
  }
};

std::mutex g_mutex;
Connection g_connection;

std::string NamedServer() {
  const char* server = std::getenv("PULSE_SERVER");
  return server ? server : "";
}

bool Ready(const Connection& c) { return c.context && pa_context_get_state(c.context) == PA_CONTEXT_READY; }

bool Open(Connection& c) {
  c.loop = pa_mainloop_new();
  if (!c.loop) return false;
  c.context = pa_context_new(pa_mainloop_get_api(c.loop), "LornicLib");
  c.pid = getpid();
  c.server = NamedServer();
  if (!c.context) return false;
  // The server the client rules name (PULSE_SERVER, the user's runtime
  // directory, ...); none is started on our behalf: with no server there
  // are no endpoints.
  if (pa_context_connect(c.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
  for (;;) {
    pa_context_state_t state = pa_context_get_state(c.context);
    if (state == PA_CONTEXT_READY) return true;
    if (!PA_CONTEXT_IS_GOOD(state)) return false;
    if (pa_mainloop_iterate(c.loop, 1, nullptr) < 0) return false;
  }
}

// A connection fit for a request, opened afresh where the old one cannot
// serve. Called with g_mutex held.
bool Usable(Connection& c) {
  if (c.pid != getpid()) {
    // A child of fork: the parent's objects share its socket; leave them.
    c.context = nullptr;
    c.loop = nullptr;
  } else if (!Ready(c) || c.server != NamedServer()) {
    c.Close();
  } else {
    return true;
  }
  if (Open(c)) return true;
  c.Close();
  return false;
}

// Runs the operation to its end. False when the connection broke.
bool Complete(Connection& c, pa_operation* operation) {
  if (!operation) return false;
  bool ok = true;
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
    if (pa_mainloop_iterate(c.loop, 1, nullptr) < 0 || !Ready(c)) {
      ok = false;
      break;
    }
  }
  pa_operation_unref(operation);
  return ok;
}

// One request: `start` issues it on the context and returns its operation.
// A connection that turns out broken (the server restarted since the last
// request) is opened again once and the request repeated.
bool Request(const std::function<pa_operation*(pa_context*)>& start) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!Usable(g_connection)) return false;
    if (Complete(g_connection, start(g_connection.context))) return true;
    g_connection.Close();
  }
  return false;
}

struct ListState {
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
  auto* state = static_cast<ListState*>(data);
  if (eol < 0) state->ok = false;
  if (eol || !info) return;
  DeviceInfo d = FromInfo(info);
  d.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
  state->devices->push_back(std::move(d));
}

void OnSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* state = static_cast<ListState*>(data);
  if (eol < 0) state->ok = false;
  if (eol || !info) return;
  state->devices->push_back(FromInfo(info));
}

void OnServer(pa_context*, const pa_server_info* info, void* data) {
  auto* defaults = static_cast<ServerDefaults*>(data);
  if (!info) return;
  defaults->source = info->default_source_name ? info->default_source_name : "";
  defaults->sink = info->default_sink_name ? info->default_sink_name : "";
}

void OnSuccess(pa_context*, int success, void* data) { *static_cast<bool*>(data) = success != 0; }

}  // namespace

bool ListDevices(Kind kind, std::vector<DeviceInfo>* devices) {
  devices->clear();
  ListState state{devices};
  bool done = Request([&](pa_context* context) {
    devices->clear();
    state.ok = true;
    return kind == Kind::Source ? pa_context_get_source_info_list(context, OnSource, &state)
                                : pa_context_get_sink_info_list(context, OnSink, &state);
  });
  return done && state.ok;
}

bool GetDefaults(ServerDefaults* defaults) {
  *defaults = ServerDefaults();
  return Request([&](pa_context* context) { return pa_context_get_server_info(context, OnServer, defaults); });
}

bool GetDevice(Kind kind, const std::string& name, DeviceInfo* device) {
  std::vector<DeviceInfo> found;
  ListState state{&found};
  bool done = Request([&](pa_context* context) {
    found.clear();
    state.ok = true;
    return kind == Kind::Source ? pa_context_get_source_info_by_name(context, name.c_str(), OnSource, &state)
                                : pa_context_get_sink_info_by_name(context, name.c_str(), OnSink, &state);
  });
  if (!done || !state.ok || found.size() != 1) return false;
  *device = std::move(found[0]);
  return true;
}

bool SetChannelVolume(Kind kind, const std::string& name, unsigned channel, uint32_t volume) {
  DeviceInfo device;
  if (!GetDevice(kind, name, &device) || channel >= device.volume.size()) return false;
  pa_cvolume levels;
  pa_cvolume_init(&levels);
  levels.channels = static_cast<uint8_t>(device.volume.size());
  for (size_t i = 0; i < device.volume.size(); ++i) levels.values[i] = device.volume[i];
  levels.values[channel] = volume;
  if (!pa_cvolume_valid(&levels)) return false;
  bool success = false;
  bool done = Request([&](pa_context* context) {
    return kind == Kind::Source
               ? pa_context_set_source_volume_by_name(context, name.c_str(), &levels, OnSuccess, &success)
               : pa_context_set_sink_volume_by_name(context, name.c_str(), &levels, OnSuccess, &success);
  });
  return done && success;
}

bool SetMute(Kind kind, const std::string& name, bool mute) {
  bool success = false;
  bool done = Request([&](pa_context* context) {
    return kind == Kind::Source ? pa_context_set_source_mute_by_name(context, name.c_str(), mute, OnSuccess, &success)
                                : pa_context_set_sink_mute_by_name(context, name.c_str(), mute, OnSuccess, &success);
  });
  return done && success;
}

uint32_t NormalVolume() { return PA_VOLUME_NORM; }

double VolumeToDb(uint32_t volume) { return pa_sw_volume_to_dB(volume); }

uint32_t VolumeFromDb(double db) { return pa_sw_volume_from_dB(db); }

}  // namespace lornic_linux
