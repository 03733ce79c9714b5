// The POSIX side of COM, winmm and the text conversion the audio library
// needs: each call goes to the registered audio system, and with none it
// fails the way Windows does on a machine without audio endpoints.

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/audio_call.h"
#include "platform/audio_system.h"
#include "platform/cp1251.h"

namespace platform {
namespace audio {

namespace {

// Read by every call, on any thread; changed when a system registers or
// goes (the library loaded or unloaded, a test's own system).
std::atomic<AudioSystem*> g_system{nullptr};

// COM is initialised per thread, and the enumerator can only be created on
// a thread that did it.
thread_local bool t_comInitialised = false;

}  // namespace

LPVOID AudioSystem::TaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }

void AudioSystem::TaskMemFree(LPVOID block) { std::free(block); }

int AudioSystem::WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR buffer, int size,
                                     LPCSTR defaultChar, BOOL* usedDefaultChar) {
  return ConvertToAnsi(codePage, flags, text, length, buffer, size, defaultChar, usedDefaultChar);
}

bool AudioSystem::Answers() { return true; }

void AudioSystem::CallBegins() {}

void AudioSystem::CallEnds() {}

uint64_t AudioSystem::CallsCutShort() { return 0; }

void CallBegins() {
  if (AudioSystem* system = g_system.load()) system->CallBegins();
}

void CallEnds() {
  if (AudioSystem* system = g_system.load()) system->CallEnds();
}

uint64_t CallsCutShort() {
  AudioSystem* system = g_system.load();
  return system ? system->CallsCutShort() : 0;
}

AudioSystem* SetAudioSystem(AudioSystem* system) { return g_system.exchange(system); }

bool AudioSystemAnswers() {
  AudioSystem* system = g_system.load();
  return system && system->Answers();
}

int ConvertToAnsi(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR buffer, int size, LPCSTR defaultChar,
                  BOOL* usedDefaultChar) {
  // Only what the library asks for: the ANSI code page, no flags, the
  // standard default character and no report of its use.
  if (codePage != CP_ACP || flags != 0 || defaultChar || usedDefaultChar) return 0;
  if (!text || length < -1 || length == 0 || size < 0 || (size > 0 && !buffer)) return 0;
  size_t units = 0;
  if (length == -1) {
    while (text[units]) ++units;
    ++units;  // the terminator is converted too
  } else {
    units = static_cast<size_t>(length);
  }
  std::string converted = ui::Cp1251FromUtf16BestFit(text, units);
  if (size == 0) return static_cast<int>(converted.size());
  // Windows fills the buffer as far as it goes before it reports the lack
  // of room; callers that cut a name to their buffer rely on it.
  size_t written = converted.size() < static_cast<size_t>(size) ? converted.size() : static_cast<size_t>(size);
  converted.copy(buffer, written);
  return written == converted.size() ? static_cast<int>(written) : 0;
}

}  // namespace audio
}  // namespace platform

using platform::audio::WaveFamily;

namespace {
platform::audio::AudioSystem* System() { return platform::audio::g_system.load(); }
}  // namespace

HRESULT CoInitialize(LPVOID reserved) {
  if (reserved) return E_INVALIDARG;
  if (platform::audio::t_comInitialised) return S_FALSE;
  platform::audio::t_comInitialised = true;
  return S_OK;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!platform::audio::t_comInitialised) return CO_E_NOTINITIALIZED;
  platform::audio::AudioSystem* system = System();
  if (!system) return REGDB_E_CLASSNOTREG;
  return system->CreateInstance(clsid, outer, context, iid, object);
}

LPVOID CoTaskMemAlloc(SIZE_T size) {
  platform::audio::AudioSystem* system = System();
  return system ? system->TaskMemAlloc(size) : std::malloc(size ? size : 1);
}

void CoTaskMemFree(LPVOID block) {
  if (!block) return;
  platform::audio::AudioSystem* system = System();
  if (system) {
    system->TaskMemFree(block);
  } else {
    std::free(block);
  }
}

HRESULT PropVariantClear(PROPVARIANT* value) {
  if (!value) return E_POINTER;
  if (value->vt == VT_LPWSTR) CoTaskMemFree(value->pwszVal);
  value->vt = VT_EMPTY;
  value->pwszVal = nullptr;
  return S_OK;
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR buffer, int size,
                        LPCSTR defaultChar, BOOL* usedDefaultChar) {
  platform::audio::AudioSystem* system = System();
  if (system) return system->WideCharToMultiByte(codePage, flags, text, length, buffer, size, defaultChar, usedDefaultChar);
  return platform::audio::ConvertToAnsi(codePage, flags, text, length, buffer, size, defaultChar, usedDefaultChar);
}

UINT waveInGetNumDevs(void) {
  platform::audio::AudioSystem* system = System();
  return system ? system->WaveGetNumDevs(WaveFamily::In) : 0;
}

UINT waveOutGetNumDevs(void) {
  platform::audio::AudioSystem* system = System();
  return system ? system->WaveGetNumDevs(WaveFamily::Out) : 0;
}

MMRESULT waveInMessage(HWAVEIN device, UINT message, DWORD_PTR param1, DWORD_PTR param2) {
  platform::audio::AudioSystem* system = System();
  if (!system) return MMSYSERR_BADDEVICEID;
  return system->WaveMessage(WaveFamily::In, reinterpret_cast<UINT_PTR>(device), message, param1, param2);
}

MMRESULT waveOutMessage(HWAVEOUT device, UINT message, DWORD_PTR param1, DWORD_PTR param2) {
  platform::audio::AudioSystem* system = System();
  if (!system) return MMSYSERR_BADDEVICEID;
  return system->WaveMessage(WaveFamily::Out, reinterpret_cast<UINT_PTR>(device), message, param1, param2);
}
