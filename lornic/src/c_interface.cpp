// The C interface: every method of CLornic as a plain C function, for
// callers of any language. Each one is the method itself, called on an
// object that carries no state, with the arguments and the result as they
// are.

#include <cstring>
#include <vector>

#include "com.h"
#include "lornic/Lornic.h"
#include "lornic/Lornic_c.h"

struct LornicCInterface {
  // CLornic has no state and its methods use nothing of the object, so one
  // object serves every thread. Built without the constructor's COM
  // initialisation, which is LornicConstructor's, on the caller's thread.
  static CLornic& Object() {
    static CLornic object{CLornic::WithoutCom{}};
    return object;
  }
};

namespace {

CLornic& Lornic() { return LornicCInterface::Object(); }

// The mode crosses as a plain int; CLornic's workers refuse any value but
// the two, so it is handed on unchanged.
CLornic::ENGetSet Mode(int mode) { return static_cast<CLornic::ENGetSet>(mode); }

using lornic::WaveFamily;

// The outcome of the last call of this interface on each thread.
thread_local int t_lastError = LornicOk;

int Refused(int cause) {
  t_lastError = cause;
  return -1;
}

// What a call names, for telling the cause of its -1 afterwards.
struct Subject {
  enum Kind { Nothing, Device, Endpoint, DefaultPlayback } kind = Nothing;
  WaveFamily family = WaveFamily::In;
  int index = 0;
  const LornicWideChar* id = nullptr;
  // Whether the call needs COM on the thread (all but the identifier of a
  // device, which asks the driver alone).
  bool needsCom = true;
};

Subject DeviceOf(WaveFamily family, int index) {
  Subject s;
  s.kind = Subject::Device;
  s.family = family;
  s.index = index;
  return s;
}

Subject EndpointOf(const LornicWideChar* id) {
  Subject s;
  s.kind = Subject::Endpoint;
  s.id = id;
  return s;
}

Subject DefaultPlayback() {
  Subject s;
  s.kind = Subject::DefaultPlayback;
  return s;
}

int DeviceCount(WaveFamily family) {
  return static_cast<int>(family == WaveFamily::In ? waveInGetNumDevs() : waveOutGetNumDevs());
}

// Why a call failed, asked of the system only once it has: a call that
// succeeds costs nothing more. The questions go from the plainest answer
// to the vaguest, each one a call of its own.
int CauseOf(const Subject& s, uint64_t cutShortBefore) {
  if (platform::audio::CallsCutShort() != cutShortBefore) return LornicErrorTimedOut;
  if (s.kind == Subject::Device) {
    int count = DeviceCount(s.family);
    if (s.index < 0 || s.index >= count) {
      return count == 0 && !platform::audio::AudioSystemAnswers() ? LornicErrorNoServer : LornicErrorBadIndex;
    }
  }
  if (!s.needsCom) return LornicErrorFailed;
  lornic::ComRef<IMMDeviceEnumerator> enumerator;
  HRESULT hr = CoCreateInstance(lornic::kClsidMMDeviceEnumerator, nullptr, CLSCTX_ALL, lornic::kIidIMMDeviceEnumerator,
                                enumerator.OutVoid());
  if (hr == CO_E_NOTINITIALIZED) return LornicErrorNoConstructor;
  if (!platform::audio::AudioSystemAnswers()) return LornicErrorNoServer;
  if (hr != S_OK || !enumerator) return LornicErrorFailed;
  lornic::ComRef<IMMDevice> device;
  if (s.kind == Subject::Endpoint && enumerator->GetDevice(s.id, device.Out()) != S_OK) return LornicErrorNoEndpoint;
  if (s.kind == Subject::DefaultPlayback &&
      enumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, device.Out()) != S_OK) {
    return LornicErrorNoEndpoint;
  }
  if (platform::audio::CallsCutShort() != cutShortBefore) return LornicErrorTimedOut;
  return LornicErrorNotSupported;
}

// Runs one call of the interface and keeps its outcome for
// LornicGetLastError.
template <class Call>
int Outcome(const Subject& s, Call call) {
  uint64_t cutShortBefore = platform::audio::CallsCutShort();
  int result = call();
  t_lastError = result == 0 ? LornicOk : CauseOf(s, cutShortBefore);
  return result;
}

int BadArgument() { return Refused(LornicErrorBadArgument); }

// The size a whole name needs: the name read into ever larger buffers until
// one holds it with its terminator short of the last byte, which the name
// functions always zero. The buffer is filled with a byte no conversion
// leaves, so a conversion that wrote nothing is not taken for an empty
// name; an endpoint without a name string leaves every buffer so, and past
// any length a name has its size is 1.
template <class Name>
int NameSize(Name name, int* size) {
  const size_t kFirst = 256;
  const size_t kLongest = 65536;
  std::vector<char> buffer;
  for (size_t n = kFirst; n <= kLongest; n *= 2) {
    buffer.assign(n, '\x01');
    if (name(buffer.data(), static_cast<int>(n)) != 0) return -1;
    const void* end = std::memchr(buffer.data(), '\0', n - 1);
    if (end) {
      *size = static_cast<int>(static_cast<const char*>(end) - buffer.data()) + 1;
      return 0;
    }
  }
  *size = 1;
  return 0;
}

}  // namespace

extern "C" {

void LORNIC_CALL LornicConstructor(void) {
  Lornic().Constructor();
  t_lastError = LornicOk;
}

void LORNIC_CALL LornicDestructor(void) {
  Lornic().Destructor();
  t_lastError = LornicOk;
}

int LORNIC_CALL LornicGetRecordingDeviceEndpointID(int index, LornicWideChar** id) {
  if (!id) return BadArgument();
  Subject s = DeviceOf(WaveFamily::In, index);
  s.needsCom = false;
  return Outcome(s, [&] { return Lornic().GetRecordingDeviceEndpointID(index, id); });
}

int LORNIC_CALL LornicGetPlaybackDeviceEndpointID(int index, LornicWideChar** id) {
  if (!id) return BadArgument();
  Subject s = DeviceOf(WaveFamily::Out, index);
  s.needsCom = false;
  return Outcome(s, [&] { return Lornic().GetPlaybackDeviceEndpointID(index, id); });
}

int LORNIC_CALL LornicEndpointVolume(const LornicWideChar* id, int mode, int* levels, int count) {
  if (!id || (!levels && count > 0)) return BadArgument();
  return Outcome(EndpointOf(id), [&] { return Lornic().EndpointVolume(id, Mode(mode), levels, count); });
}

int LORNIC_CALL LornicGetVolume(const LornicWideChar* id, STStereoLevel* level) {
  if (!id || !level) return BadArgument();
  return Outcome(EndpointOf(id), [&] { return Lornic().GetVolume(id, level); });
}

int LORNIC_CALL LornicSetVolume(const LornicWideChar* id, const STStereoLevel* level) {
  if (!id || !level) return BadArgument();
  return Outcome(EndpointOf(id), [&] { return Lornic().SetVolume(id, level); });
}

int LORNIC_CALL LornicGetRecordingLevel(int index, STStereoLevel* level) {
  if (!level) return BadArgument();
  return Outcome(DeviceOf(WaveFamily::In, index), [&] { return Lornic().GetRecordingLevel(index, level); });
}

int LORNIC_CALL LornicSetRecordingLevel(int index, const STStereoLevel* level) {
  if (!level) return BadArgument();
  return Outcome(DeviceOf(WaveFamily::In, index), [&] { return Lornic().SetRecordingLevel(index, level); });
}

int LORNIC_CALL LornicGetPlaybackVolume(int index, STStereoLevel* level) {
  if (!level) return BadArgument();
  return Outcome(DeviceOf(WaveFamily::Out, index), [&] { return Lornic().GetPlaybackVolume(index, level); });
}

int LORNIC_CALL LornicSetPlaybackVolume(int index, const STStereoLevel* level) {
  if (!level) return BadArgument();
  return Outcome(DeviceOf(WaveFamily::Out, index), [&] { return Lornic().SetPlaybackVolume(index, level); });
}

int LORNIC_CALL LornicEndpointMute(const LornicWideChar* id, int mode, int* mute) {
  if (!id || !mute) return BadArgument();
  return Outcome(EndpointOf(id), [&] { return Lornic().EndpointMute(id, Mode(mode), mute); });
}

int LORNIC_CALL LornicGetMute(int index, int* mute) {
  if (!mute) return BadArgument();
  return Outcome(DeviceOf(WaveFamily::In, index), [&] { return Lornic().GetMute(index, mute); });
}

int LORNIC_CALL LornicSetMute(int index, int mute) {
  return Outcome(DeviceOf(WaveFamily::In, index), [&] { return Lornic().SetMute(index, mute); });
}

int LORNIC_CALL LornicGetPlaybackMute(int index, int* mute) {
  if (!mute) return BadArgument();
  return Outcome(DeviceOf(WaveFamily::Out, index), [&] { return Lornic().GetPlaybackMute(index, mute); });
}

int LORNIC_CALL LornicSetPlaybackMute(int index, int mute) {
  return Outcome(DeviceOf(WaveFamily::Out, index), [&] { return Lornic().SetPlaybackMute(index, mute); });
}

int LORNIC_CALL LornicEndpointAGC(const LornicWideChar* id, int mode, int* enabled) {
  if (!id || !enabled) return BadArgument();
  return Outcome(EndpointOf(id), [&] { return Lornic().EndpointAGC(id, Mode(mode), enabled); });
}

int LORNIC_CALL LornicGetAGC(int index, int* enabled) {
  if (!enabled) return BadArgument();
  return Outcome(DeviceOf(WaveFamily::In, index), [&] { return Lornic().GetAGC(index, enabled); });
}

int LORNIC_CALL LornicSetAGC(int index, int enabled) {
  return Outcome(DeviceOf(WaveFamily::In, index), [&] { return Lornic().SetAGC(index, enabled); });
}

int LORNIC_CALL LornicFindAllVolumeInterfaces(const LornicWideChar* id, IAudioVolumeLevel** list, int capacity,
                                              int* count) {
  if (!id || !list || capacity < 1 || !count) return BadArgument();
  return Outcome(EndpointOf(id), [&] { return Lornic().FindAllVolumeInterfaces(id, list, capacity, count); });
}

int LORNIC_CALL LornicGetRecordingGainInterface(const LornicWideChar* id, IAudioVolumeLevel** control) {
  if (!id || !control) return BadArgument();
  return Outcome(EndpointOf(id), [&] { return Lornic().GetRecordingGainInterface(id, control); });
}

int LORNIC_CALL LornicGetGain(int index, int* gain) {
  if (!gain) return BadArgument();
  return Outcome(DeviceOf(WaveFamily::In, index), [&] { return Lornic().GetGain(index, gain); });
}

int LORNIC_CALL LornicSetGain(int index, int gain) {
  return Outcome(DeviceOf(WaveFamily::In, index), [&] { return Lornic().SetGain(index, gain); });
}

int LORNIC_CALL LornicEndpointName(const LornicWideChar* id, char* name, int size) {
  if (!id || !name || size < 1) return BadArgument();
  return Outcome(EndpointOf(id), [&] { return Lornic().EndpointName(id, name, size); });
}

int LORNIC_CALL LornicGetRecordingDeviceName(int index, char* name, int size) {
  if (!name || size < 1) return BadArgument();
  return Outcome(DeviceOf(WaveFamily::In, index), [&] { return Lornic().GetRecordingDeviceName(index, name, size); });
}

int LORNIC_CALL LornicGetPlaybackDeviceName(int index, char* name, int size) {
  if (!name || size < 1) return BadArgument();
  return Outcome(DeviceOf(WaveFamily::Out, index), [&] { return Lornic().GetPlaybackDeviceName(index, name, size); });
}

int LORNIC_CALL LornicGetDefaultPlaybackDeviceName(char* name, int size) {
  if (!name || size < 1) return BadArgument();
  return Outcome(DefaultPlayback(), [&] { return Lornic().GetDefaultPlaybackDeviceName(name, size); });
}

void LORNIC_CALL LornicFreeEndpointID(LornicWideChar* id) { CoTaskMemFree(id); }

void LORNIC_CALL LornicReleaseVolumeControl(IAudioVolumeLevel* control) {
  if (control) control->Release();
}

// No server and no devices are two answers: a count of 0 is given only
// where the system behind the devices answered.
static int CountOf(WaveFamily family, int* count) {
  if (!count) return BadArgument();
  uint64_t cutShortBefore = platform::audio::CallsCutShort();
  int n = DeviceCount(family);
  if (platform::audio::CallsCutShort() != cutShortBefore) return Refused(LornicErrorTimedOut);
  if (n == 0 && !platform::audio::AudioSystemAnswers()) return Refused(LornicErrorNoServer);
  *count = n;
  t_lastError = LornicOk;
  return 0;
}

int LORNIC_CALL LornicGetRecordingDeviceCount(int* count) { return CountOf(WaveFamily::In, count); }

int LORNIC_CALL LornicGetPlaybackDeviceCount(int* count) { return CountOf(WaveFamily::Out, count); }

int LORNIC_CALL LornicEndpointNameSize(const LornicWideChar* id, int* size) {
  if (!id || !size) return BadArgument();
  return Outcome(EndpointOf(id),
                 [&] { return NameSize([&](char* name, int n) { return Lornic().EndpointName(id, name, n); }, size); });
}

int LORNIC_CALL LornicGetRecordingDeviceNameSize(int index, int* size) {
  if (!size) return BadArgument();
  return Outcome(DeviceOf(WaveFamily::In, index), [&] {
    return NameSize([&](char* name, int n) { return Lornic().GetRecordingDeviceName(index, name, n); }, size);
  });
}

int LORNIC_CALL LornicGetPlaybackDeviceNameSize(int index, int* size) {
  if (!size) return BadArgument();
  return Outcome(DeviceOf(WaveFamily::Out, index), [&] {
    return NameSize([&](char* name, int n) { return Lornic().GetPlaybackDeviceName(index, name, n); }, size);
  });
}

int LORNIC_CALL LornicGetDefaultPlaybackDeviceNameSize(int* size) {
  if (!size) return BadArgument();
  return Outcome(DefaultPlayback(), [&] {
    return NameSize([&](char* name, int n) { return Lornic().GetDefaultPlaybackDeviceName(name, n); }, size);
  });
}

int LORNIC_CALL LornicGetLastError(void) { return t_lastError; }

const char* LORNIC_CALL LornicGetErrorText(int error) {
  switch (error) {
    case LornicOk: return "done";
    case LornicErrorFailed: return "the call failed";
    case LornicErrorBadArgument: return "a null pointer, or a size or capacity below 1";
    case LornicErrorNoConstructor: return "LornicConstructor was not called on this thread";
    case LornicErrorNoServer: return "no sound server answered";
    case LornicErrorTimedOut: return "the sound server did not answer in time";
    case LornicErrorBadIndex: return "no device of that index";
    case LornicErrorNoEndpoint: return "no endpoint of that identifier";
    case LornicErrorNotSupported: return "the device does not have that setting, or did not take the value";
    default: return "unknown error";
  }
}

}  // extern "C"
