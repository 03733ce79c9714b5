/* The COM types LornicLib's interface names, for systems that have no COM
 * of their own (Linux). On Windows the system's headers declare them
 * (<devicetopology.h>), and this header declares nothing.
 *
 * Only what a caller needs of what the library hands out: the volume
 * controls of FindAllVolumeInterfaces and GetRecordingGainInterface, whose
 * methods are those of IAudioVolumeLevel on Windows, in the same order and
 * with the same meaning. Results are HRESULT values: 0 (S_OK) for success,
 * negative for failure. Levels are in decibels. */
#ifndef LORNIC_LORNICCOM_H
#define LORNIC_LORNICCOM_H

#if !defined(_WIN32)
#include <stdint.h>

/* A 16-byte identifier, laid out as COM's GUID. */
typedef struct LornicGuid {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} LornicGuid;

#if defined(__cplusplus)
/* A volume control on a recording endpoint's signal path. The receiver of a
 * reference gives it back with Release (or LornicReleaseVolumeControl). */
struct IAudioVolumeLevel {
  virtual int32_t QueryInterface(const LornicGuid& iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  virtual int32_t GetChannelCount(uint32_t* count) = 0;
  virtual int32_t GetLevelRange(uint32_t channel, float* minimumDb, float* maximumDb, float* steppingDb) = 0;
  virtual int32_t GetLevel(uint32_t channel, float* levelDb) = 0;
  /* eventContext: null, or an identifier handed to whoever watches. */
  virtual int32_t SetLevel(uint32_t channel, float levelDb, const LornicGuid* eventContext) = 0;

 protected:
  ~IAudioVolumeLevel() = default;
};
#endif
#endif

#endif /* LORNIC_LORNICCOM_H */
