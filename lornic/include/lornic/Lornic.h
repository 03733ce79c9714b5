// LornicLib: the level, volume, mute, automatic gain control, input gain and
// names of the audio endpoints behind waveIn (recording) and waveOut
// (playback) devices.
//
// Construct a CLornic on a thread (that initialises COM there), call its
// methods, destroy it. Every method returns 0 on success and -1 on any
// failure, throws nothing and shows nothing; each creates the COM objects it
// needs and releases them before it returns. Endpoint identifiers handed out
// are freed by the caller with CoTaskMemFree on Windows, LornicFreeEndpointID
// anywhere; IAudioVolumeLevel references handed out are released by the
// caller (Release, or LornicReleaseVolumeControl).
//
// On Linux this header, Lornic_c.h and LornicCom.h (the one COM interface
// the methods hand out) are all it takes: they declare LornicLib and
// nothing of Win32 or COM besides.
//
// On Windows this header stands alone: it compiles unchanged with Microsoft's
// compiler, clang-cl and mingw-w64, and needs none of the system's headers
// (include <mmdeviceapi.h> and <devicetopology.h> to use what the methods
// hand out). Lornic.dll exports CLornic under both GCC's and Microsoft's
// names, so programs of either compiler call it as declared here.
#pragma once

#include "Lornic_c.h"

#if defined(_WIN32)
#if defined(LORNIC_EXPORTS_BY_DEF)
// The library's module-definition file names every export.
#define LORNIC_API
#elif defined(LORNIC_BUILDING)
#define LORNIC_API __declspec(dllexport)
#else
#define LORNIC_API __declspec(dllimport)
#endif
#else
#if defined(LORNIC_PLATFORM_AUDIO)
// Inside the library and its tests: the platform layer's COM declarations,
// which the library is written against.
#include "platform/audio.h"
#else
// For every other program, the one COM interface it meets, in LornicLib's
// own header: nothing else of COM or of Win32 comes with it.
#include "LornicCom.h"
#endif
#define LORNIC_API __attribute__((visibility("default")))
#endif

static_assert(sizeof(int) == 4, "the levels and results are 32-bit integers");
static_assert(sizeof(STStereoLevel) == 12, "STStereoLevel is three 32-bit fields without gaps");

class LORNIC_API CLornic {
 public:
  enum ENGetSet : int { enGet = 0, enSet = 1 };

  CLornic();
  ~CLornic();
  // Initialises COM on the calling thread (single-threaded apartment); a
  // thread where it is already initialised goes on as it is.
  void Constructor();
  void Destructor();

  // Endpoint identifier of a waveIn / waveOut device index. On 0 `id` holds
  // a CoTaskMemAlloc'd identifier, on -1 null.
  int GetRecordingDeviceEndpointID(int index, LornicWideChar** id);
  int GetPlaybackDeviceEndpointID(int index, LornicWideChar** id);

  // Per-channel volume, 0 to 65535, of `count` channels. On enGet a channel
  // that cannot be read holds -1.
  int EndpointVolume(const LornicWideChar* id, ENGetSet mode, int* levels, int count);
  int GetVolume(const LornicWideChar* id, STStereoLevel* level);
  int SetVolume(const LornicWideChar* id, const STStereoLevel* level);
  int GetRecordingLevel(int index, STStereoLevel* level);
  int SetRecordingLevel(int index, const STStereoLevel* level);
  int GetPlaybackVolume(int index, STStereoLevel* level);
  int SetPlaybackVolume(int index, const STStereoLevel* level);

  // Mute flag: 0 not muted, anything else muted.
  int EndpointMute(const LornicWideChar* id, ENGetSet mode, int* mute);
  int GetMute(int index, int* mute);
  int SetMute(int index, int mute);
  int GetPlaybackMute(int index, int* mute);
  int SetPlaybackMute(int index, int mute);

  // Automatic gain control of a recording endpoint: 0 disabled, else enabled.
  int EndpointAGC(const LornicWideChar* id, ENGetSet mode, int* enabled);
  int GetAGC(int index, int* enabled);
  int SetAGC(int index, int enabled);

  // Volume controls on the recording path: at most `capacity` references
  // stored in `list`, `*count` of them, owned by the caller on every result.
  int FindAllVolumeInterfaces(const LornicWideChar* id, IAudioVolumeLevel** list, int capacity, int* count);
  // The control that acts as the input gain; the caller releases it.
  int GetRecordingGainInterface(const LornicWideChar* id, IAudioVolumeLevel** control);
  // Input gain in whole decibels.
  int GetGain(int index, int* gain);
  int SetGain(int index, int gain);

  // Names in the ANSI code page, cut to size - 1 bytes; byte size - 1 is
  // always zero on 0, and the buffer is untouched on -1.
  int EndpointName(const LornicWideChar* id, char* name, int size);
  int GetRecordingDeviceName(int index, char* name, int size);
  int GetPlaybackDeviceName(int index, char* name, int size);
  int GetDefaultPlaybackDeviceName(char* name, int size);

 private:
  // The object behind the C interface, whose LornicConstructor initialises
  // COM as the constructor does: the methods use nothing of the object.
  struct WithoutCom {};
  explicit constexpr CLornic(WithoutCom) {}
  friend struct LornicCInterface;
};

// The library unit's initialisation and finalisation, run when the library
// is loaded and unloaded.
namespace Lornicclass {
LORNIC_API void Initialize();
LORNIC_API void Finalize();
}  // namespace Lornicclass
