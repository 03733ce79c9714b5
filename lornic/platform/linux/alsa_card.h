// The ALSA mixer of the card behind a recording endpoint: its automatic
// gain control switch and the capture volume controls that have a decibel
// range, as alsa-lib's control interface gives them.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct _snd_ctl;

namespace lornic_linux {

// An open control device of one card; closed with the last reference.
class AlsaCard {
 public:
  // "hw:<card>" as alsa-lib's configuration resolves it; null when it
  // cannot be opened.
  static std::shared_ptr<AlsaCard> Open(const std::string& card);
  ~AlsaCard();
  AlsaCard(const AlsaCard&) = delete;
  AlsaCard& operator=(const AlsaCard&) = delete;

  struct Control {
    unsigned numid;
    std::string name;
    bool agc;  // the gain-control switch, else a capture volume
  };
  // The card's capture path in the order the signal passes it: input
  // boosts first, then the capture volumes; the first gain-control switch,
  // if any, ahead of them.
  std::vector<Control> CapturePath();

  // A volume control, in decibels. False on any refusal.
  bool Channels(unsigned numid, unsigned* count);
  bool RangeDb(unsigned numid, double* minimum, double* maximum, double* stepping);
  bool LevelDb(unsigned numid, unsigned channel, double* db);
  // The setting nearest `db`; false for a level outside the range.
  bool SetLevelDb(unsigned numid, unsigned channel, double db);
  // The gain-control switch.
  bool Switch(unsigned numid, bool* on);
  bool SetSwitch(unsigned numid, bool on);

 private:
  explicit AlsaCard(_snd_ctl* ctl) : ctl_(ctl) {}
  _snd_ctl* ctl_;
};

}  // namespace lornic_linux
