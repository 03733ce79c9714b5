/* LornicLib's C interface: one function for every method of CLornic, for
 * programs written in C or in any language that can call a C function in a
 * shared library (Python's ctypes, Delphi, Visual Basic, C#).
 *
 * The functions take and give only integers, pointers to integers, the
 * STStereoLevel record, character buffers and UTF-16 endpoint identifiers.
 * On Windows they are __stdcall and exported from Lornic.dll under their
 * plain names (LornicGetMute, not _LornicGetMute@8); elsewhere they are
 * ordinary C functions of liblornic.so.
 *
 * As with CLornic: call LornicConstructor once on each thread that uses the
 * library (it initialises COM there), then any function any number of times.
 * Every function but the lifetime ones and the two freeing helpers returns
 * 0 on success and -1 on any failure, and shows nothing.
 *
 * Every int is 32 bits wide, as on every system the library is built for.
 * This header needs no other header of the library or of the system. */
#ifndef LORNIC_LORNIC_C_H
#define LORNIC_LORNIC_C_H

#if defined(_WIN32)
#if defined(LORNIC_EXPORTS_BY_DEF)
/* The library's module-definition file names every export. */
#define LORNIC_C_API
#elif defined(LORNIC_BUILDING)
#define LORNIC_C_API __declspec(dllexport)
#else
#define LORNIC_C_API __declspec(dllimport)
#endif
#define LORNIC_CALL __stdcall
#if !defined(__cplusplus)
#include <stddef.h> /* wchar_t */
#endif
/* A UTF-16 code unit: WCHAR of the Windows headers. */
typedef wchar_t LornicWideChar;
#else
#define LORNIC_C_API __attribute__((visibility("default")))
#define LORNIC_CALL
#if defined(__cplusplus)
typedef char16_t LornicWideChar;
#else
#include <stdint.h>
typedef uint_least16_t LornicWideChar; /* char16_t of <uchar.h> */
#endif
#endif

#if !defined(LORNIC_STSTEREOLEVEL_DEFINED)
#define LORNIC_STSTEREOLEVEL_DEFINED
/* The first two channels of an endpoint, each 0 to 65535. */
typedef struct STStereoLevel {
  int Left;  /* channel 0 */
  int Right; /* channel 1 */
  int Size;  /* bytes of Left and Right that hold a level: 0, 4 or 8 */
} STStereoLevel;
#endif

/* A volume control of the device topology (the system's COM interface); the
 * library hands out references to it and the receiver releases them. */
struct IAudioVolumeLevel;

/* What an Endpoint... function does: read the setting, or write it. */
enum { LornicGet = 0, LornicSet = 1 };

#if defined(__cplusplus)
extern "C" {
#endif

/* CLornic() / Constructor: initialises COM on the calling thread (a thread
 * where it already is goes on as it is). ~CLornic() / Destructor: nothing. */
LORNIC_C_API void LORNIC_CALL LornicConstructor(void);
LORNIC_C_API void LORNIC_CALL LornicDestructor(void);

/* Endpoint identifier of a waveIn / waveOut device index; on 0 `*id` is the
 * identifier, freed by the caller with LornicFreeEndpointID, on -1 null. */
LORNIC_C_API int LORNIC_CALL LornicGetRecordingDeviceEndpointID(int index, LornicWideChar** id);
LORNIC_C_API int LORNIC_CALL LornicGetPlaybackDeviceEndpointID(int index, LornicWideChar** id);

/* Volume 0 to 65535 of `count` channels; `mode` LornicGet or LornicSet. */
LORNIC_C_API int LORNIC_CALL LornicEndpointVolume(const LornicWideChar* id, int mode, int* levels, int count);
LORNIC_C_API int LORNIC_CALL LornicGetVolume(const LornicWideChar* id, STStereoLevel* level);
LORNIC_C_API int LORNIC_CALL LornicSetVolume(const LornicWideChar* id, const STStereoLevel* level);
LORNIC_C_API int LORNIC_CALL LornicGetRecordingLevel(int index, STStereoLevel* level);
LORNIC_C_API int LORNIC_CALL LornicSetRecordingLevel(int index, const STStereoLevel* level);
LORNIC_C_API int LORNIC_CALL LornicGetPlaybackVolume(int index, STStereoLevel* level);
LORNIC_C_API int LORNIC_CALL LornicSetPlaybackVolume(int index, const STStereoLevel* level);

/* Mute: 0 not muted, anything else muted. */
LORNIC_C_API int LORNIC_CALL LornicEndpointMute(const LornicWideChar* id, int mode, int* mute);
LORNIC_C_API int LORNIC_CALL LornicGetMute(int index, int* mute);
LORNIC_C_API int LORNIC_CALL LornicSetMute(int index, int mute);
LORNIC_C_API int LORNIC_CALL LornicGetPlaybackMute(int index, int* mute);
LORNIC_C_API int LORNIC_CALL LornicSetPlaybackMute(int index, int mute);

/* Automatic gain control of a recording endpoint: 0 disabled, else enabled. */
LORNIC_C_API int LORNIC_CALL LornicEndpointAGC(const LornicWideChar* id, int mode, int* enabled);
LORNIC_C_API int LORNIC_CALL LornicGetAGC(int index, int* enabled);
LORNIC_C_API int LORNIC_CALL LornicSetAGC(int index, int enabled);

/* Volume controls on the recording path, and the one that is the input gain;
 * every reference stored is the caller's to release (LornicReleaseVolumeControl
 * or the interface's own Release). Gain in whole decibels. */
LORNIC_C_API int LORNIC_CALL LornicFindAllVolumeInterfaces(const LornicWideChar* id, struct IAudioVolumeLevel** list,
                                                           int capacity, int* count);
LORNIC_C_API int LORNIC_CALL LornicGetRecordingGainInterface(const LornicWideChar* id,
                                                             struct IAudioVolumeLevel** control);
LORNIC_C_API int LORNIC_CALL LornicGetGain(int index, int* gain);
LORNIC_C_API int LORNIC_CALL LornicSetGain(int index, int gain);

/* Names in the ANSI code page (Windows-1251 on the suite's machines), cut to
 * size - 1 bytes; byte size - 1 is zero on 0, the buffer untouched on -1. */
LORNIC_C_API int LORNIC_CALL LornicEndpointName(const LornicWideChar* id, char* name, int size);
LORNIC_C_API int LORNIC_CALL LornicGetRecordingDeviceName(int index, char* name, int size);
LORNIC_C_API int LORNIC_CALL LornicGetPlaybackDeviceName(int index, char* name, int size);
LORNIC_C_API int LORNIC_CALL LornicGetDefaultPlaybackDeviceName(char* name, int size);

/* What the library handed out, given back: an endpoint identifier (as
 * CoTaskMemFree does), a volume control reference (as its Release does).
 * Null is accepted and does nothing. */
LORNIC_C_API void LORNIC_CALL LornicFreeEndpointID(LornicWideChar* id);
LORNIC_C_API void LORNIC_CALL LornicReleaseVolumeControl(struct IAudioVolumeLevel* control);

#if defined(__cplusplus)
}
#endif

#endif /* LORNIC_LORNIC_C_H */
