// The C interface: every method of CLornic as a plain C function, for
// callers of any language. Each one is the method itself, called on an
// object that carries no state, with the arguments and the result as they
// are.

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

}  // namespace

extern "C" {

void LORNIC_CALL LornicConstructor(void) { Lornic().Constructor(); }

void LORNIC_CALL LornicDestructor(void) { Lornic().Destructor(); }

int LORNIC_CALL LornicGetRecordingDeviceEndpointID(int index, LornicWideChar** id) {
  return Lornic().GetRecordingDeviceEndpointID(index, id);
}

int LORNIC_CALL LornicGetPlaybackDeviceEndpointID(int index, LornicWideChar** id) {
  return Lornic().GetPlaybackDeviceEndpointID(index, id);
}

int LORNIC_CALL LornicEndpointVolume(const LornicWideChar* id, int mode, int* levels, int count) {
  return Lornic().EndpointVolume(id, Mode(mode), levels, count);
}

int LORNIC_CALL LornicGetVolume(const LornicWideChar* id, STStereoLevel* level) {
  return Lornic().GetVolume(id, level);
}

int LORNIC_CALL LornicSetVolume(const LornicWideChar* id, const STStereoLevel* level) {
  return Lornic().SetVolume(id, level);
}

int LORNIC_CALL LornicGetRecordingLevel(int index, STStereoLevel* level) {
  return Lornic().GetRecordingLevel(index, level);
}

int LORNIC_CALL LornicSetRecordingLevel(int index, const STStereoLevel* level) {
  return Lornic().SetRecordingLevel(index, level);
}

int LORNIC_CALL LornicGetPlaybackVolume(int index, STStereoLevel* level) {
  return Lornic().GetPlaybackVolume(index, level);
}

int LORNIC_CALL LornicSetPlaybackVolume(int index, const STStereoLevel* level) {
  return Lornic().SetPlaybackVolume(index, level);
}

int LORNIC_CALL LornicEndpointMute(const LornicWideChar* id, int mode, int* mute) {
  return Lornic().EndpointMute(id, Mode(mode), mute);
}

int LORNIC_CALL LornicGetMute(int index, int* mute) { return Lornic().GetMute(index, mute); }

int LORNIC_CALL LornicSetMute(int index, int mute) { return Lornic().SetMute(index, mute); }

int LORNIC_CALL LornicGetPlaybackMute(int index, int* mute) { return Lornic().GetPlaybackMute(index, mute); }

int LORNIC_CALL LornicSetPlaybackMute(int index, int mute) { return Lornic().SetPlaybackMute(index, mute); }

int LORNIC_CALL LornicEndpointAGC(const LornicWideChar* id, int mode, int* enabled) {
  return Lornic().EndpointAGC(id, Mode(mode), enabled);
}

int LORNIC_CALL LornicGetAGC(int index, int* enabled) { return Lornic().GetAGC(index, enabled); }

int LORNIC_CALL LornicSetAGC(int index, int enabled) { return Lornic().SetAGC(index, enabled); }

int LORNIC_CALL LornicFindAllVolumeInterfaces(const LornicWideChar* id, IAudioVolumeLevel** list, int capacity,
                                              int* count) {
  return Lornic().FindAllVolumeInterfaces(id, list, capacity, count);
}

int LORNIC_CALL LornicGetRecordingGainInterface(const LornicWideChar* id, IAudioVolumeLevel** control) {
  return Lornic().GetRecordingGainInterface(id, control);
}

int LORNIC_CALL LornicGetGain(int index, int* gain) { return Lornic().GetGain(index, gain); }

int LORNIC_CALL LornicSetGain(int index, int gain) { return Lornic().SetGain(index, gain); }

int LORNIC_CALL LornicEndpointName(const LornicWideChar* id, char* name, int size) {
  return Lornic().EndpointName(id, name, size);
}

int LORNIC_CALL LornicGetRecordingDeviceName(int index, char* name, int size) {
  return Lornic().GetRecordingDeviceName(index, name, size);
}

int LORNIC_CALL LornicGetPlaybackDeviceName(int index, char* name, int size) {
  return Lornic().GetPlaybackDeviceName(index, name, size);
}

int LORNIC_CALL LornicGetDefaultPlaybackDeviceName(char* name, int size) {
  return Lornic().GetDefaultPlaybackDeviceName(name, size);
}

void LORNIC_CALL LornicFreeEndpointID(LornicWideChar* id) { CoTaskMemFree(id); }

void LORNIC_CALL LornicReleaseVolumeControl(IAudioVolumeLevel* control) {
  if (control) control->Release();
}

}  // extern "C"
