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
 * Every function but the lifetime ones, the two freeing helpers and the two
 * error functions returns 0 on success and -1 on any failure, and shows
 * nothing; LornicGetLastError then tells why.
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

/* Names in the ANSI code page (Windows-1251 on the suite's machines, also on
 * Linux, where a character it lacks is replaced by its nearest letter or
 * '?'), cut to size - 1 bytes; byte size - 1 is zero on 0, the buffer
 * untouched on -1. LornicGet...NameSize below tells the size a whole name
 * needs. */
LORNIC_C_API int LORNIC_CALL LornicEndpointName(const LornicWideChar* id, char* name, int size);
LORNIC_C_API int LORNIC_CALL LornicGetRecordingDeviceName(int index, char* name, int size);
LORNIC_C_API int LORNIC_CALL LornicGetPlaybackDeviceName(int index, char* name, int size);
LORNIC_C_API int LORNIC_CALL LornicGetDefaultPlaybackDeviceName(char* name, int size);

/* What the library handed out, given back: an endpoint identifier (as
 * CoTaskMemFree does), a volume control reference (as its Release does).
 * Null is accepted and does nothing. */
LORNIC_C_API void LORNIC_CALL LornicFreeEndpointID(LornicWideChar* id);
LORNIC_C_API void LORNIC_CALL LornicReleaseVolumeControl(struct IAudioVolumeLevel* control);

/* Every function of this interface that returns 0 or -1 refuses a null
 * pointer where it needs one (and a size or capacity below 1) with -1,
 * touching nothing. */

/* How many waveIn (recording) / waveOut (playback) devices there are: valid
 * indexes are 0 to *count - 1. -1 when they cannot be counted (no sound
 * server, or it did not answer in time): 0 devices is an answer. */
LORNIC_C_API int LORNIC_CALL LornicGetRecordingDeviceCount(int* count);
LORNIC_C_API int LORNIC_CALL LornicGetPlaybackDeviceCount(int* count);

/* The buffer size in bytes, terminator included, that a device's name needs
 * to come whole from the matching ...Name function (1 for a device with no
 * name). The name may change between the two calls: a result of the name
 * function that fills the buffer to size - 1 may be cut. */
LORNIC_C_API int LORNIC_CALL LornicEndpointNameSize(const LornicWideChar* id, int* size);
LORNIC_C_API int LORNIC_CALL LornicGetRecordingDeviceNameSize(int index, int* size);
LORNIC_C_API int LORNIC_CALL LornicGetPlaybackDeviceNameSize(int index, int* size);
LORNIC_C_API int LORNIC_CALL LornicGetDefaultPlaybackDeviceNameSize(int* size);

/* What the last function of this interface called on this thread met: 0
 * after a success, else the cause of its -1. Each thread has its own; the
 * methods of CLornic leave it as it is. */
enum LornicError {
  LornicOk = 0,
  LornicErrorFailed = 1,        /* none of the causes below could be told */
  LornicErrorBadArgument = 2,   /* a null pointer, or a size or capacity below 1 */
  LornicErrorNoConstructor = 3, /* LornicConstructor (or a CLornic) was not made on this thread */
  LornicErrorNoServer = 4,      /* no sound server answered (Linux) */
  LornicErrorTimedOut = 5,      /* the sound server did not answer in time (Linux) */
  LornicErrorBadIndex = 6,      /* no device of that index in that direction */
  LornicErrorNoEndpoint = 7,    /* no endpoint of that identifier */
  LornicErrorNotSupported = 8   /* the device lacks that setting, or did not take the value */
};
LORNIC_C_API int LORNIC_CALL LornicGetLastError(void);
/* A short English text of an error code, for people: never null, the same
 * static text every time ("unknown error" for a code not listed above). */
LORNIC_C_API const char* LORNIC_CALL LornicGetErrorText(int error);

#if defined(__cplusplus)
}
#endif

#endif /* LORNIC_LORNIC_C_H */
