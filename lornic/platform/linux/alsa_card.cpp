#include "alsa_card.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <memory>

// alsa-lib's header declares its per-thread error handler outside its C
// linkage block, while the library exports it under its plain C name.
snd_local_error_handler_t SetLocalErrorHandler(snd_local_error_handler_t handler) __asm__("snd_lib_error_set_local");

namespace lornic_linux {

namespace {

struct ElemId {
  snd_ctl_elem_id_t* id = nullptr;
  explicit ElemId(unsigned numid) {
    if (snd_ctl_elem_id_malloc(&id) == 0) snd_ctl_elem_id_set_numid(id, numid);
  }
  ~ElemId() { snd_ctl_elem_id_free(id); }
};

struct ElemInfo {
  snd_ctl_elem_info_t* info = nullptr;
  ElemInfo() { snd_ctl_elem_info_malloc(&info); }
  ~ElemInfo() { snd_ctl_elem_info_free(info); }
};

struct ElemValue {
  snd_ctl_elem_value_t* value = nullptr;
  ElemValue() { snd_ctl_elem_value_malloc(&value); }
  ~ElemValue() { snd_ctl_elem_value_free(value); }
};

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The switch that turns the card's automatic gain control on: USB audio
// class devices call it "Auto Gain Control", some codecs "AGC".
bool IsAgcName(const std::string& name) {
  if (Contains(name, "Auto Gain Control")) return true;
  size_t at = name.find("AGC");
  if (at == std::string::npos) return false;
  bool startsWord = at == 0 || name[at - 1] == ' ';
  bool endsWord = at + 3 == name.size() || name[at + 3] == ' ';
  return startsWord && endsWord;
}

// A volume on the capture side: "Capture Volume", "Mic Capture Volume",
// "Mic Boost Volume", "Front Mic Boost Volume"; never a playback one.
bool IsCaptureVolumeName(const std::string& name) {
  if (Contains(name, "Playback")) return false;
  return Contains(name, "Capture Volume") || Contains(name, "Boost Volume");
}

void Silent(const char*, int, const char*, int, const char*, va_list) {}

}  // namespace

std::shared_ptr<AlsaCard> AlsaCard::Open(const std::string& card) {
  if (card.empty() || card.find_first_not_of("0123456789") != std::string::npos) return nullptr;
  snd_ctl_t* ctl = nullptr;
  std::string name = "hw:" + card;
  // alsa-lib reports a card it cannot find on standard error; the library
  // shows nothing, so its report goes nowhere on this thread meanwhile.
  snd_local_error_handler_t previous = SetLocalErrorHandler(Silent);
  int opened = snd_ctl_open(&ctl, name.c_str(), 0);
  SetLocalErrorHandler(previous);
  if (opened < 0 || !ctl) return nullptr;
  return std::shared_ptr<AlsaCard>(new AlsaCard(ctl));
}

AlsaCard::~AlsaCard() { snd_ctl_close(ctl_); }

std::vector<AlsaCard::Control> AlsaCard::CapturePath() {
  std::vector<Control> agc, boosts, volumes;
  snd_ctl_elem_list_t* list = nullptr;
  if (snd_ctl_elem_list_malloc(&list) < 0) return {};
  std::unique_ptr<snd_ctl_elem_list_t, void (*)(snd_ctl_elem_list_t*)> listHolder(list, snd_ctl_elem_list_free);
  if (snd_ctl_elem_list(ctl_, list) < 0) return {};
  unsigned count = snd_ctl_elem_list_get_count(list);
  if (snd_ctl_elem_list_alloc_space(list, count) < 0) return {};
  std::unique_ptr<snd_ctl_elem_list_t, void (*)(snd_ctl_elem_list_t*)> spaceHolder(list, snd_ctl_elem_list_free_space);
  if (snd_ctl_elem_list(ctl_, list) < 0) return {};
  unsigned used = snd_ctl_elem_list_get_used(list);
  for (unsigned i = 0; i < used; ++i) {
    if (snd_ctl_elem_list_get_interface(list, i) != SND_CTL_ELEM_IFACE_MIXER) continue;
    unsigned numid = snd_ctl_elem_list_get_numid(list, i);
    std::string name = snd_ctl_elem_list_get_name(list, i);
    ElemId id(numid);
    ElemInfo info;
    if (!id.id || !info.info) continue;
    snd_ctl_elem_info_set_id(info.info, id.id);
    if (snd_ctl_elem_info(ctl_, info.info) < 0) continue;
    snd_ctl_elem_type_t type = snd_ctl_elem_info_get_type(info.info);
    if (type == SND_CTL_ELEM_TYPE_BOOLEAN && IsAgcName(name)) {
      agc.push_back({numid, name, true});
    } else if (type == SND_CTL_ELEM_TYPE_INTEGER && IsCaptureVolumeName(name)) {
      // Only a control that says what its steps are in decibels can be
      // shown as a level in decibels.
      long minimum = 0, maximum = 0;
      if (snd_ctl_get_dB_range(ctl_, id.id, &minimum, &maximum) < 0 || minimum >= maximum) continue;
      (Contains(name, "Boost") ? boosts : volumes).push_back({numid, name, false});
    }
  }
  std::vector<Control> path;
  if (!agc.empty()) path.push_back(agc.front());
  path.insert(path.end(), boosts.begin(), boosts.end());
  path.insert(path.end(), volumes.begin(), volumes.end());
  return path;
}

bool AlsaCard::Channels(unsigned numid, unsigned* count) {
  ElemId id(numid);
  ElemInfo info;
  if (!id.id || !info.info) return false;
  snd_ctl_elem_info_set_id(info.info, id.id);
  if (snd_ctl_elem_info(ctl_, info.info) < 0) return false;
  *count = snd_ctl_elem_info_get_count(info.info);
  return true;
}

bool AlsaCard::RangeDb(unsigned numid, double* minimum, double* maximum, double* stepping) {
  ElemId id(numid);
  ElemInfo info;
  if (!id.id || !info.info) return false;
  snd_ctl_elem_info_set_id(info.info, id.id);
  if (snd_ctl_elem_info(ctl_, info.info) < 0) return false;
  long low = 0, high = 0;
  if (snd_ctl_get_dB_range(ctl_, id.id, &low, &high) < 0) return false;
  long steps = snd_ctl_elem_info_get_max(info.info) - snd_ctl_elem_info_get_min(info.info);
  *minimum = low / 100.0;
  *maximum = high / 100.0;
  *stepping = steps > 0 ? (high - low) / 100.0 / static_cast<double>(steps) : 0.0;
  return true;
}

bool AlsaCard::LevelDb(unsigned numid, unsigned channel, double* db) {
  unsigned count = 0;
  if (!Channels(numid, &count) || channel >= count) return false;
  ElemId id(numid);
  ElemValue value;
  if (!id.id || !value.value) return false;
  snd_ctl_elem_value_set_id(value.value, id.id);
  if (snd_ctl_elem_read(ctl_, value.value) < 0) return false;
  long gain = 0;
  if (snd_ctl_convert_to_dB(ctl_, id.id, snd_ctl_elem_value_get_integer(value.value, channel), &gain) < 0) {
    return false;
  }
  *db = gain / 100.0;
  return true;
}

bool AlsaCard::SetLevelDb(unsigned numid, unsigned channel, double db) {
  unsigned count = 0;
  double minimum = 0, maximum = 0, stepping = 0;
  if (!Channels(numid, &count) || channel >= count || !RangeDb(numid, &minimum, &maximum, &stepping)) return false;
  if (std::isnan(db) || db < minimum || db > maximum) return false;
  ElemId id(numid);
  ElemValue value;
  if (!id.id || !value.value) return false;
  snd_ctl_elem_value_set_id(value.value, id.id);
  if (snd_ctl_elem_read(ctl_, value.value) < 0) return false;
  // The setting nearest the level: the nearest below or the nearest above.
  long centi = std::lround(db * 100.0);
  long below = 0, above = 0, belowDb = 0, aboveDb = 0;
  if (snd_ctl_convert_from_dB(ctl_, id.id, centi, &below, -1) < 0 ||
      snd_ctl_convert_from_dB(ctl_, id.id, centi, &above, 1) < 0 ||
      snd_ctl_convert_to_dB(ctl_, id.id, below, &belowDb) < 0 ||
      snd_ctl_convert_to_dB(ctl_, id.id, above, &aboveDb) < 0) {
    return false;
  }
  long chosen = std::labs(centi - belowDb) <= std::labs(aboveDb - centi) ? below : above;
  snd_ctl_elem_value_set_integer(value.value, channel, chosen);
  return snd_ctl_elem_write(ctl_, value.value) >= 0;
}

bool AlsaCard::Switch(unsigned numid, bool* on) {
  ElemId id(numid);
  ElemValue value;
  if (!id.id || !value.value) return false;
  snd_ctl_elem_value_set_id(value.value, id.id);
  if (snd_ctl_elem_read(ctl_, value.value) < 0) return false;
  *on = snd_ctl_elem_value_get_boolean(value.value, 0) != 0;
  return true;
}

bool AlsaCard::SetSwitch(unsigned numid, bool on) {
  unsigned count = 0;
  if (!Channels(numid, &count)) return false;
  ElemId id(numid);
  ElemValue value;
  if (!id.id || !value.value) return false;
  snd_ctl_elem_value_set_id(value.value, id.id);
  for (unsigned i = 0; i < count; ++i) snd_ctl_elem_value_set_boolean(value.value, i, on ? 1 : 0);
  return snd_ctl_elem_write(ctl_, value.value) >= 0;
}

}  // namespace lornic_linux
