// One call of the audio library, from its start to its return, made known
// to the platform layer.
//
// A method of the library makes several platform calls. Where the audio
// system is a sound server reached over a connection (the Linux build), the
// layer holds the whole method to one deadline, not each of its requests,
// and lets the method see the server as it was when the method began. A
// method that calls another nests a scope in its own; the outermost one is
// the call. Windows bounds its own calls: there the scope does nothing.
#pragma once

#include <cstdint>

namespace platform {
namespace audio {

// Whether the system behind the endpoints answers at all, and how many
// calls it cut short for want of an answer in time: what a caller is told
// when a call fails. Windows has no server to miss and bounds nothing.
#if defined(_WIN32)
inline void CallBegins() {}
inline void CallEnds() {}
inline bool AudioSystemAnswers() { return true; }
inline uint64_t CallsCutShort() { return 0; }
#else
// Served by the registered audio system (audio_system.h). liblornic exports
// these four beside its interface, for lornicctl, which holds a whole list
// to one call and tells an unanswered call from a refused one.
#define PLATFORM_AUDIO_CALL_API __attribute__((visibility("default")))
PLATFORM_AUDIO_CALL_API void CallBegins();
PLATFORM_AUDIO_CALL_API void CallEnds();
PLATFORM_AUDIO_CALL_API bool AudioSystemAnswers();
PLATFORM_AUDIO_CALL_API uint64_t CallsCutShort();
#endif

class CallScope {
 public:
  CallScope() { CallBegins(); }
  ~CallScope() { CallEnds(); }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
};

}  // namespace audio
}  // namespace platform
