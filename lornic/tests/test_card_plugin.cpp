// Two sound cards' mixers for the tests, as an alsa-lib external control
// plugin (type "velmora_test"). The tests' alsa-lib configuration hands the
// control device of card 7 and card 8 to it:
//
//   card 7  a USB microphone: "Mic Capture Switch", "Mic Capture Volume"
//           (mono, -12 to +30 dB in 1 dB steps), "Auto Gain Control";
//           and a "Speaker Playback Volume" that is none of the capture
//           path's
//   card 8  a laptop codec: "Master Playback Volume", "Capture Volume"
//           (stereo, -17.25 to +30 dB in 0.75 dB steps), "Capture Switch",
//           "Mic Boost Volume" (mono, 0 to 30 dB in 10 dB steps); no AGC
//   card 9  a headset whose codec calls its gain control "AGC Switch" (on),
//           beside "Headset Mic Capture Volume" (mono, -10 to +20 dB in
//           1 dB steps) and "Headset Mic Capture Switch"
//
// Values live in the file "card<N>" of the directory VELMORA_TEST_CARDS
// names, so that every opening of a card sees what the last one set and
// the tests can preset them; each write is also appended to "card<N>.log"
// as "NAME=V0,V1,...", the record of what was set.

#include <alsa/asoundlib.h>
#include <alsa/control_external.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const unsigned kDbScale = 1;  // SND_CTL_TLVT_DB_SCALE

struct Element {
  const char* name;
  bool boolean;
  unsigned channels;
  long minimum, maximum;
  int dbMinimum, dbStep;  // centi-dB, for integer elements
  std::vector<long> values;
};

std::vector<Element> Model(int card) {
  if (card == 7) {
    return {
        {"Mic Capture Switch", true, 1, 0, 1, 0, 0, {1}},
        {"Mic Capture Volume", false, 1, 0, 42, -1200, 100, {12}},
        {"Auto Gain Control", true, 1, 0, 1, 0, 0, {0}},
        {"Speaker Playback Volume", false, 2, 0, 30, -3000, 100, {30, 30}},
    };
  }
  if (card == 8) {
    return {
        {"Master Playback Volume", false, 2, 0, 87, -6525, 75, {60, 60}},
        {"Capture Volume", false, 2, 0, 63, -1725, 75, {23, 23}},
        {"Capture Switch", true, 2, 0, 1, 0, 0, {1, 1}},
        {"Mic Boost Volume", false, 1, 0, 3, 0, 1000, {1}},
    };
  }
  if (card == 9) {
    return {
        {"Headset Mic Capture Switch", true, 1, 0, 1, 0, 0, {1}},
        {"Headset Mic Capture Volume", false, 1, 0, 30, -1000, 100, {10}},
        {"AGC Switch", true, 1, 0, 1, 0, 0, {1}},
    };
  }
  return {};
}

struct Card {
  snd_ctl_ext_t ext;
  int index;
  std::string path;
  std::vector<Element> elements;

  void Load() {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      size_t numid = 0;
      if (!(fields >> numid) || numid < 1 || numid > elements.size()) continue;
      for (long& v : elements[numid - 1].values) fields >> v;
    }
  }
  void Save(const Element& changed) {
    std::ofstream out(path);
    for (size_t i = 0; i < elements.size(); ++i) {
      out << i + 1;
      for (long v : elements[i].values) out << ' ' << v;
      out << '\n';
    }
    std::ofstream log(path + ".log", std::ios::app);
    log << changed.name << '=';
    for (size_t i = 0; i < changed.values.size(); ++i) log << (i ? "," : "") << changed.values[i];
    log << '\n';
  }
};

Card* Of(snd_ctl_ext_t* ext) { return static_cast<Card*>(ext->private_data); }

void Close(snd_ctl_ext_t* ext) { delete Of(ext); }

int Count(snd_ctl_ext_t* ext) { return static_cast<int>(Of(ext)->elements.size()); }

int List(snd_ctl_ext_t* ext, unsigned offset, snd_ctl_elem_id_t* id) {
  snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
  snd_ctl_elem_id_set_name(id, Of(ext)->elements.at(offset).name);
  return 0;
}

snd_ctl_ext_key_t Find(snd_ctl_ext_t* ext, const snd_ctl_elem_id_t* id) {
  const std::vector<Element>& elements = Of(ext)->elements;
  unsigned numid = snd_ctl_elem_id_get_numid(id);
  if (numid >= 1 && numid <= elements.size()) return numid - 1;
  for (size_t i = 0; i < elements.size(); ++i) {
    if (std::strcmp(elements[i].name, snd_ctl_elem_id_get_name(id)) == 0) return i;
  }
  return SND_CTL_EXT_KEY_NOT_FOUND;
}

int Attribute(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, int* type, unsigned* access, unsigned* count) {
  const Element& e = Of(ext)->elements.at(key);
  *type = e.boolean ? SND_CTL_ELEM_TYPE_BOOLEAN : SND_CTL_ELEM_TYPE_INTEGER;
  *access = SND_CTL_EXT_ACCESS_READWRITE;
  if (!e.boolean) *access |= SND_CTL_EXT_ACCESS_TLV_READ | SND_CTL_EXT_ACCESS_TLV_CALLBACK;
  *count = e.channels;
  return 0;
}

int IntegerInfo(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* minimum, long* maximum, long* step) {
  const Element& e = Of(ext)->elements.at(key);
  *minimum = e.minimum;
  *maximum = e.maximum;
  *step = 1;
  return 0;
}

int Read(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* values) {
  Card* card = Of(ext);
  card->Load();
  const Element& e = card->elements.at(key);
  for (size_t i = 0; i < e.values.size(); ++i) values[i] = e.values[i];
  return 0;
}

int Write(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* values) {
  Card* card = Of(ext);
  card->Load();
  Element& e = card->elements.at(key);
  for (size_t i = 0; i < e.values.size(); ++i) {
    if (values[i] < e.minimum || values[i] > e.maximum) return -EINVAL;
  }
  e.values.assign(values, values + e.values.size());
  card->Save(e);
  return 1;
}

int Tlv(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, int op, unsigned, unsigned* tlv, unsigned size) {
  const Element& e = Of(ext)->elements.at(key);
  if (op != 0 || e.boolean) return -ENXIO;
  if (size < 4 * sizeof(unsigned)) return -ENOMEM;
  tlv[0] = kDbScale;
  tlv[1] = 2 * sizeof(unsigned);
  tlv[2] = static_cast<unsigned>(e.dbMinimum);
  tlv[3] = static_cast<unsigned>(e.dbStep) & 0xFFFF;
  return 0;
}

int NoEvent(snd_ctl_ext_t*, snd_ctl_elem_id_t*, unsigned*) { return -EAGAIN; }

void NoSubscription(snd_ctl_ext_t*, int) {}

const snd_ctl_ext_callback_t kCallbacks = [] {
  snd_ctl_ext_callback_t c = {};
  c.close = Close;
  c.elem_count = Count;
  c.elem_list = List;
  c.find_elem = Find;
  c.get_attribute = Attribute;
  c.get_integer_info = IntegerInfo;
  c.read_integer = Read;
  c.write_integer = Write;
  c.subscribe_events = NoSubscription;
  c.read_event = NoEvent;
  return c;
}();

}  // namespace

extern "C" SND_CTL_PLUGIN_DEFINE_FUNC(velmora_test) {
  (void)root;
  long index = -1;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* field = snd_config_iterator_entry(i);
    const char* id = nullptr;
    if (snd_config_get_id(field, &id) < 0) continue;
    if (std::strcmp(id, "card") == 0) {
      const char* text = nullptr;
      if (snd_config_get_integer(field, &index) < 0 && snd_config_get_string(field, &text) == 0) {
        index = std::strtol(text, nullptr, 10);
      }
    }
  }
  const char* dir = std::getenv("VELMORA_TEST_CARDS");
  std::vector<Element> model = Model(static_cast<int>(index));
  if (model.empty() || !dir) return -ENODEV;

  auto* card = new Card();
  card->index = static_cast<int>(index);
  card->path = std::string(dir) + "/card" + std::to_string(index);
  card->elements = std::move(model);
  card->Load();
  snd_ctl_ext_t& ext = card->ext;
  ext.version = SND_CTL_EXT_VERSION;
  ext.card_idx = card->index;
  std::strncpy(ext.id, "Velmora", sizeof ext.id - 1);
  std::strncpy(ext.driver, "velmora_test", sizeof ext.driver - 1);
  std::strncpy(ext.name, card->index == 7 ? "USB Microphone" : card->index == 8 ? "Laptop Codec" : "Headset",
               sizeof ext.name - 1);
  std::strncpy(ext.longname, ext.name, sizeof ext.longname - 1);
  std::strncpy(ext.mixername, ext.name, sizeof ext.mixername - 1);
  ext.poll_fd = -1;
  ext.callback = &kCallbacks;
  ext.private_data = card;
  ext.tlv.c = Tlv;
  int err = snd_ctl_ext_create(&ext, name, mode);
  if (err < 0) {
    delete card;
    return err;
  }
  *handlep = ext.handle;
  return 0;
}

extern "C" {
SND_CTL_PLUGIN_SYMBOL(velmora_test)
}
