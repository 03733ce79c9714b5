// lornicctl: the audio endpoints behind the recording (waveIn) and playback
// (waveOut) devices, listed and set through CLornic, for people at a shell.
//
//   lornicctl [list]
//   lornicctl get in|out INDEX [volume|mute|agc|gain|name|id]
//   lornicctl set in|out INDEX volume LEFT[,RIGHT] | mute on|off | agc on|off | gain DB
//
// Levels are CLornic's, 0 to 65535 per channel (32768 is the server's 50 %);
// gain is in whole decibels. Names are shown in UTF-8, their control
// characters as ^X and M-^X (a name is the server's, and others choose it).
// Indexes and numbers are plain decimal digits. A list is printed only
// whole. The exit status is 0 on success, 1 when the library refuses or the
// sound server does not answer (at all, or in time), 2 for a command line
// it cannot read.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lornic/Lornic.h"
#include "platform/audio_call.h"
#include "platform/cp1251.h"
#include "platform/standard_options.h"

namespace {

const platform::ProgramDescription kProgram = {
    "lornicctl", "LornicLib", LORNIC_VERSION,
    "Usage: lornicctl [list]\n"
    "  or:  lornicctl get in|out INDEX [volume|mute|agc|gain|name|id]\n"
    "  or:  lornicctl set in|out INDEX volume LEFT[,RIGHT]\n"
    "  or:  lornicctl set in|out INDEX mute on|off\n"
    "  or:  lornicctl set in INDEX agc on|off\n"
    "  or:  lornicctl set in INDEX gain DB\n"
    "  or:  lornicctl OPTION\n"
    "List the audio endpoints behind the recording (in: waveIn) and playback (out:\n"
    "waveOut) devices through LornicLib, and get or set their volume, mute,\n"
    "automatic gain control and input gain.\n"
    "\n"
    "  list     every device with its identifier, name and settings\n"
    "  get      one setting of a device, or all of them\n"
    "  set      one setting, shown again as it reads back\n"
    "\n"
    "Levels run from 0 to 65535 per channel (32768 is 50 %); gain is in whole dB;\n"
    "mute and agc take on or off. Indexes and numbers are plain decimal digits.\n"
    "\n"
    "Options, taken as the first argument:\n"
    "  -h, --help     display this help and exit (also: lornicctl help)\n"
    "      --version  output version information and exit\n"
    "\n"
    "Exit status:\n"
    " 0  done;\n"
    " 1  the library refused, or no sound server answered;\n"
    " 2  a command line it cannot read.\n"
    "\n"
    "Full documentation: the manual page lornicctl(1) (man lornicctl).\n",
    true};

struct Device {
  bool recording;
  int index;
};

std::string Family(const Device& d) { return d.recording ? "recording" : "playback"; }

// 0 where the devices could not be counted; the callers tell why.
int Count(bool recording) {
  int count = 0;
  if ((recording ? LornicGetRecordingDeviceCount(&count) : LornicGetPlaybackDeviceCount(&count)) != 0) return 0;
  return count;
}

std::string Id(CLornic& lornic, const Device& d) {
  LornicWideChar* id = nullptr;
  int result = d.recording ? lornic.GetRecordingDeviceEndpointID(d.index, &id)
                           : lornic.GetPlaybackDeviceEndpointID(d.index, &id);
  if (result != 0 || !id) return "";
  std::string text;
  for (const LornicWideChar* c = id; *c; ++c) text += static_cast<char>(*c < 0x80 ? *c : '?');
  LornicFreeEndpointID(id);
  return text;
}

bool Name(CLornic& lornic, const Device& d, std::string* name) {
  char buffer[256] = {};
  int result = d.recording ? lornic.GetRecordingDeviceName(d.index, buffer, sizeof buffer)
                           : lornic.GetPlaybackDeviceName(d.index, buffer, sizeof buffer);
  if (result != 0) return false;
  *name = platform::ui::ShownAsUtf8(buffer);
  return true;
}

bool Volume(CLornic& lornic, const Device& d, STStereoLevel* level) {
  return (d.recording ? lornic.GetRecordingLevel(d.index, level) : lornic.GetPlaybackVolume(d.index, level)) == 0;
}

bool Mute(CLornic& lornic, const Device& d, int* mute) {
  return (d.recording ? lornic.GetMute(d.index, mute) : lornic.GetPlaybackMute(d.index, mute)) == 0;
}

std::string Percent(int32_t level) {
  char text[32];
  std::snprintf(text, sizeof text, "%d (%.0f%%)", level, level * 100.0 / 65535);
  return text;
}

std::string VolumeText(const STStereoLevel& level) {
  if (level.Size == 0) return "none";
  std::string text = Percent(level.Left);
  if (level.Size == 8) text += " " + Percent(level.Right);
  return text;
}

std::string OnOff(int flag) { return flag ? "on" : "off"; }

// One setting of a device as shown to people; false with the reason in
// `text` when the library refuses it.
bool Show(CLornic& lornic, const Device& d, const std::string& what, std::string* text) {
  std::string label = Family(d) + " device " + std::to_string(d.index);
  STStereoLevel level = {};
  int flag = 0;
  if (what == "id") {
    *text = Id(lornic, d);
    if (!text->empty()) return true;
    *text = label + " has no endpoint identifier";
  } else if (what == "name") {
    if (Name(lornic, d, text)) return true;
    *text = label + " has no name";
  } else if (what == "volume") {
    if (Volume(lornic, d, &level)) return *text = VolumeText(level), true;
    *text = label + ": the volume cannot be read";
  } else if (what == "mute") {
    if (Mute(lornic, d, &flag)) return *text = OnOff(flag), true;
    *text = label + ": the mute state cannot be read";
  } else if (what == "agc") {
    if (lornic.GetAGC(d.index, &flag) == 0) return *text = OnOff(flag), true;
    *text = label + " has no automatic gain control";
  } else if (what == "gain") {
    if (lornic.GetGain(d.index, &flag) == 0) return *text = std::to_string(flag) + " dB", true;
    *text = label + " has no input gain control";
  }
  return false;
}

std::string ShowOrDash(CLornic& lornic, const Device& d, const std::string& what) {
  std::string text;
  return Show(lornic, d, what, &text) ? text : "-";
}

// One device of the list, as it is shown.
struct Listed {
  std::string id, name, volume, mute, agc, gain;
};

std::vector<Listed> ListFamily(CLornic& lornic, bool recording) {
  std::vector<Listed> family(static_cast<size_t>(Count(recording)));
  for (size_t i = 0; i < family.size(); ++i) {
    Device d{recording, static_cast<int>(i)};
    Listed& l = family[i];
    l.id = ShowOrDash(lornic, d, "id");
    l.name = ShowOrDash(lornic, d, "name");
    l.volume = ShowOrDash(lornic, d, "volume");
    l.mute = ShowOrDash(lornic, d, "mute");
    if (recording) {
      l.agc = ShowOrDash(lornic, d, "agc");
      l.gain = ShowOrDash(lornic, d, "gain");
    }
  }
  return family;
}

// Whether the family still has the devices listed, in their places.
bool Unchanged(CLornic& lornic, bool recording, const std::vector<Listed>& family) {
  if (Count(recording) != static_cast<int>(family.size())) return false;
  for (size_t i = 0; i < family.size(); ++i) {
    if (Id(lornic, {recording, static_cast<int>(i)}) != family[i].id) return false;
  }
  return true;
}

void Print(bool recording, const std::vector<Listed>& family) {
  std::printf("%s devices: %zu\n", recording ? "Recording (waveIn)" : "Playback (waveOut)", family.size());
  for (size_t i = 0; i < family.size(); ++i) {
    const Listed& l = family[i];
    std::printf("  %zu  %s  %s\n", i, l.id.c_str(), l.name.c_str());
    std::printf("     volume %s, mute %s", l.volume.c_str(), l.mute.c_str());
    if (recording) std::printf(", AGC %s, gain %s", l.agc.c_str(), l.gain.c_str());
    std::printf("\n");
  }
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "lornicctl: %s\n", message.c_str());
  return 1;
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "lornicctl: %s\n", message.c_str());
  platform::SuggestHelp(kProgram);
  return 2;
}

// Decimal digits, with a minus sign in front where the range has negative
// values; no blanks and no plus sign, which strtol would let pass.
bool ParseInt(const std::string& text, long low, long high, int* value) {
  size_t digits = low < 0 && !text.empty() && text[0] == '-' ? 1 : 0;
  if (text.size() == digits || text.find_first_not_of("0123456789", digits) != std::string::npos) return false;
  errno = 0;
  long v = std::strtol(text.c_str(), nullptr, 10);
  if (errno || v < low || v > high) return false;
  *value = static_cast<int>(v);
  return true;
}

int NoServer() { return Fail("no sound server answered"); }

// Whether every call since `mark` (a count of CallsCutShort) was answered:
// a "-" then means that the endpoint has no such setting, not that the
// server kept quiet.
bool Answered(uint64_t mark) { return platform::audio::CallsCutShort() == mark; }

int Unanswered() { return Fail("the sound server did not answer in time"); }

// The whole list, printed only once it is whole: every call answered, and
// the same devices in the same places at its end as at its start (a device
// that comes or goes meanwhile shifts the numbers; the list is then made
// again). The list is one call of the library for the platform: it sees
// one state of the server, read once, and waits for it at most the bound
// in all.
int List(CLornic& lornic) {
  // No devices and no server are two things to a person.
  if (!platform::audio::AudioSystemAnswers()) return NoServer();
  for (int attempt = 0; attempt < 3; ++attempt) {
    uint64_t mark = platform::audio::CallsCutShort();
    std::vector<Listed> in, out;
    {
      platform::audio::CallScope one;
      in = ListFamily(lornic, true);
      out = ListFamily(lornic, false);
    }
    bool unchanged = false;
    {
      platform::audio::CallScope one;
      unchanged = Unchanged(lornic, true, in) && Unchanged(lornic, false, out);
    }
    if (!Answered(mark)) return Fail("the sound server stopped answering while the devices were listed");
    if (unchanged) {
      Print(true, in);
      Print(false, out);
      return 0;
    }
  }
  return Fail("the devices kept changing while they were listed");
}

bool ParseOnOff(const std::string& text, int* flag) {
  if (text == "on" || text == "1" || text == "yes") {
    *flag = 1;
  } else if (text == "off" || text == "0" || text == "no") {
    *flag = 0;
  } else {
    return false;
  }
  return true;
}

bool Known(const Device& d, const std::string& what) {
  if (what == "agc" || what == "gain") return d.recording;
  return what == "id" || what == "name" || what == "volume" || what == "mute";
}

int Get(CLornic& lornic, const Device& d, const std::string& what) {
  if (!Known(d, what)) return Usage("no setting \"" + what + "\" for " + Family(d) + " devices");
  std::string text;
  uint64_t mark = platform::audio::CallsCutShort();
  if (!Show(lornic, d, what, &text)) return Answered(mark) ? Fail(text) : Unanswered();
  std::printf("%s\n", text.c_str());
  return 0;
}

int Set(CLornic& lornic, const Device& d, const std::string& what, const std::string& value) {
  if (!Known(d, what) || what == "id" || what == "name") {
    return Usage("no setting \"" + what + "\" to set for " + Family(d) + " devices");
  }
  std::string label = Family(d) + " device " + std::to_string(d.index);
  uint64_t mark = platform::audio::CallsCutShort();
  auto Refused = [&](const std::string& text) { return Answered(mark) ? Fail(label + text) : Unanswered(); };
  if (what == "volume") {
    STStereoLevel level = {0, 0, 4};
    size_t comma = value.find(',');
    if (!ParseInt(value.substr(0, comma), 0, 65535, &level.Left) ||
        (comma != std::string::npos && !ParseInt(value.substr(comma + 1), 0, 65535, &level.Right))) {
      return Usage("a volume is LEFT or LEFT,RIGHT, each 0 to 65535");
    }
    if (comma != std::string::npos) level.Size = 8;
    int result = d.recording ? lornic.SetRecordingLevel(d.index, &level) : lornic.SetPlaybackVolume(d.index, &level);
    if (result != 0) return Refused(": the volume cannot be set");
  } else if (what == "mute") {
    int mute = 0;
    if (!ParseOnOff(value, &mute)) return Usage("mute is on or off");
    int result = d.recording ? lornic.SetMute(d.index, mute) : lornic.SetPlaybackMute(d.index, mute);
    if (result != 0) return Refused(": the mute state cannot be set");
  } else if (what == "agc") {
    int agc = 0;
    if (!ParseOnOff(value, &agc)) return Usage("agc is on or off");
    if (lornic.SetAGC(d.index, agc) != 0) return Refused(": no automatic gain control to set");
  } else {
    int gain = 0;
    if (!ParseInt(value, -200, 200, &gain)) return Usage("a gain is whole decibels, -200 to 200");
    if (lornic.SetGain(d.index, gain) != 0) {
      return Refused(": no input gain control, or it does not take " + value + " dB");
    }
  }
  return Get(lornic, d, what);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "help" || args[0] == "-h" || args[0] == "--help")) {
    return platform::ShowHelp(kProgram);
  }
  if (!args.empty() && args[0] == "--version") return platform::ShowVersion(kProgram);
  // A negative gain is a value, never an option: only the first word is.
  if (!args.empty() && args[0].size() > 1 && args[0][0] == '-') {
    return Usage("unrecognized option '" + platform::ShownArgument(args[0]) + "'");
  }
  CLornic lornic;
  if (args.empty() || (args.size() == 1 && args[0] == "list")) return List(lornic);
  if ((args[0] != "get" && args[0] != "set") || args.size() < 3) return Usage("unknown command");
  if (args[1] != "in" && args[1] != "out") return Usage("a device is \"in INDEX\" or \"out INDEX\"");
  Device d{args[1] == "in", 0};
  if (!ParseInt(args[2], 0, 1000000, &d.index)) return Usage("the index \"" + args[2] + "\" is no device index");
  uint64_t mark = platform::audio::CallsCutShort();
  int count = Count(d.recording);
  if (!Answered(mark)) return Unanswered();
  if (d.index >= count) {
    if (count == 0 && !platform::audio::AudioSystemAnswers()) return NoServer();
    return Fail("there is no " + Family(d) + " device " + std::to_string(d.index) + " (" + std::to_string(count) +
                (count == 1 ? " device)" : " devices)"));
  }
  if (args[0] == "get") {
    if (args.size() > 4) return Usage("too many arguments");
    if (args.size() == 4) return Get(lornic, d, args[3]);
    std::string shown;
    for (const char* what : {"id", "name", "volume", "mute", "agc", "gain"}) {
      if (Known(d, what)) shown += std::string(what) + ": " + ShowOrDash(lornic, d, what) + "\n";
    }
    if (!Answered(mark)) return Unanswered();
    std::printf("%s", shown.c_str());
    return 0;
  }
  if (args.size() != 5) return Usage("set takes a setting and its value");
  return Set(lornic, d, args[3], args[4]);
}
