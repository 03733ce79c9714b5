// The audio system behind posix_audio.h's calls (POSIX only).
//
// Windows answers waveIn/waveOut queries from its drivers and creates the
// MMDevice enumerator from its class registry; here both come from the
// audio system registered with SetAudioSystem. The tests register a
// simulated one; nothing registers one in a product build, so there the
// calls fail as on a Windows machine without audio endpoints.
#pragma once

#include <cstdint>

#include "platform/posix_audio.h"

namespace platform {
namespace audio {

enum class WaveFamily { In, Out };

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;

  virtual UINT WaveGetNumDevs(WaveFamily family) = 0;
  // `device` is the index the caller put in place of a handle.
  virtual MMRESULT WaveMessage(WaveFamily family, UINT_PTR device, UINT message, DWORD_PTR param1,
                               DWORD_PTR param2) = 0;
  // Called on threads where COM is initialised only.
  virtual HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object) = 0;

  // Task memory, so that a system can account for every block; by default
  // the C heap. A block from one system may be freed under another: both
  // must keep to the C heap underneath.
  virtual LPVOID TaskMemAlloc(SIZE_T size);
  virtual void TaskMemFree(LPVOID block);

  // Text conversion, so that a system can make it fail; by default the
  // layer's own conversion (ConvertToAnsi).
  virtual int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR buffer, int size,
                                  LPCSTR defaultChar, BOOL* usedDefaultChar);

  // Whether the system behind the endpoints answers at all (a sound server
  // that runs): no devices and no system are two things to a person at a
  // shell, though the same to the calls. By default true.
  virtual bool Answers();

  // A call of the library begins and ends on the calling thread
  // (audio_call.h); calls nest. By default nothing is done.
  virtual void CallBegins();
  virtual void CallEnds();
  // How many calls of the library in this process the system cut short
  // because it did not answer in time: a tool that lists many settings
  // tells a setting an endpoint lacks from one that went unanswered. By
  // default none.
  virtual uint64_t CallsCutShort();
};

// Registers `system` for every later call (null: none). Returns the one it
// replaces.
AudioSystem* SetAudioSystem(AudioSystem* system);

// Whether an audio system is registered and answers.
bool AudioSystemAnswers();

// The registered system's count of calls cut short (0 with none).
uint64_t CallsCutShort();

// The layer's own WideCharToMultiByte, used when no system overrides it.
int ConvertToAnsi(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR buffer, int size, LPCSTR defaultChar,
                  BOOL* usedDefaultChar);

}  // namespace audio
}  // namespace platform
