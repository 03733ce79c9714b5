// The C interface: every function does what its method does, on the same
// machine, with the same platform calls in the same order, the same result
// and the same outputs, success and failure alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lornic/Lornic.h"
#include "lornic/Lornic_c.h"
#include "sim_audio.h"
#include "studio.h"

namespace {

// One call, made either through the C interface or through the method; it
// describes its result and outputs as text.
using Way = std::function<std::string(Studio& studio, bool viaC)>;

struct Case {
  const char* name;
  Way call;
  // Prepares the machine (a fault, a changed level) before the call.
  std::function<void(Studio&)> prepare = [](Studio&) {};
};

struct Outcome {
  std::string text;
  std::vector<std::string> events;
  int heldReferences;
  size_t liveBlocks;
  std::vector<std::string> errors;
};

Outcome RunOnce(const Case& c, bool viaC) {
  sim::AudioSystem audio;
  Studio studio(audio);
  CLornic lornic;  // COM on this thread, before the record starts
  LornicConstructor();
  c.prepare(studio);
  audio.ResetCalls();
  std::string text = c.call(studio, viaC);
  return {text, audio.Events(), audio.HeldReferences(), audio.LiveBlocks(), audio.Errors()};
}

std::string Describe(int result) { return "result " + std::to_string(result); }

std::string Describe(int result, const STStereoLevel& level) {
  std::ostringstream out;
  out << "result " << result << " level " << level;
  return out.str();
}

std::string Describe(int result, int value) {
  return "result " + std::to_string(result) + " value " + std::to_string(value);
}

std::string Describe(int result, const char* buffer, int size) {
  return "result " + std::to_string(result) + " buffer " + std::string(buffer, size);
}

CLornic& Object() {
  static CLornic object;
  return object;
}

const LornicWideChar* Mic(Studio& s) { return s.MicId(); }

std::vector<Case> Cases() {
  using C = CLornic;
  return {
      {"GetRecordingDeviceEndpointID",
       [](Studio&, bool c) {
         LPWSTR id = nullptr;
         int r = c ? LornicGetRecordingDeviceEndpointID(0, &id) : Object().GetRecordingDeviceEndpointID(0, &id);
         std::u16string copy = id ? std::u16string(id) : u"(null)";
         c ? LornicFreeEndpointID(id) : CoTaskMemFree(id);
         return Describe(r) + " " + std::string(copy.begin(), copy.end());
       }},
      {"GetPlaybackDeviceEndpointID(1)",
       [](Studio&, bool c) {
         LPWSTR id = reinterpret_cast<LPWSTR>(&Object());
         int r = c ? LornicGetPlaybackDeviceEndpointID(1, &id) : Object().GetPlaybackDeviceEndpointID(1, &id);
         return Describe(r) + (id ? " id" : " null");
       }},
      {"EndpointVolume(get, 3)",
       [](Studio& s, bool c) {
         int levels[3] = {7, 7, 7};
         int r = c ? LornicEndpointVolume(Mic(s), LornicGet, levels, 3)
                   : Object().EndpointVolume(Mic(s), C::enGet, levels, 3);
         return Describe(r) + " " + std::to_string(levels[0]) + " " + std::to_string(levels[1]) + " " +
                std::to_string(levels[2]);
       }},
      {"EndpointVolume(mode 2)",
       [](Studio& s, bool c) {
         int levels[1] = {7};
         int r = c ? LornicEndpointVolume(Mic(s), 2, levels, 1)
                   : Object().EndpointVolume(Mic(s), static_cast<C::ENGetSet>(2), levels, 1);
         return Describe(r, levels[0]);
       }},
      {"GetVolume(speakers)",
       [](Studio& s, bool c) {
         STStereoLevel level = {1, 2, 3};
         int r = c ? LornicGetVolume(s.SpeakersId(), &level) : Object().GetVolume(s.SpeakersId(), &level);
         return Describe(r, level);
       }},
      {"SetVolume(speakers, Size 8)",
       [](Studio& s, bool c) {
         STStereoLevel level = {1000, 2000, 8};
         int r = c ? LornicSetVolume(s.SpeakersId(), &level) : Object().SetVolume(s.SpeakersId(), &level);
         STStereoLevel back = {};
         Object().GetVolume(s.SpeakersId(), &back);
         return Describe(r, back);
       }},
      {"SetVolume(Size 12)",
       [](Studio& s, bool c) {
         STStereoLevel level = {1, 2, 12};
         return Describe(c ? LornicSetVolume(Mic(s), &level) : Object().SetVolume(Mic(s), &level));
       }},
      {"GetRecordingLevel(0)",
       [](Studio&, bool c) {
         STStereoLevel level = {1, 2, 3};
         int r = c ? LornicGetRecordingLevel(0, &level) : Object().GetRecordingLevel(0, &level);
         return Describe(r, level);
       }},
      {"SetRecordingLevel(-1, Size 0)",
       [](Studio&, bool c) {
         STStereoLevel level = {0, 0, 0};
         return Describe(c ? LornicSetRecordingLevel(-1, &level) : Object().SetRecordingLevel(-1, &level));
       }},
      {"SetRecordingLevel(0, Size 4)",
       [](Studio&, bool c) {
         STStereoLevel level = {100, 0, 4};
         int r = c ? LornicSetRecordingLevel(0, &level) : Object().SetRecordingLevel(0, &level);
         STStereoLevel back = {};
         Object().GetRecordingLevel(0, &back);
         return Describe(r, back);
       }},
      {"GetPlaybackVolume(0)",
       [](Studio&, bool c) {
         STStereoLevel level = {1, 2, 3};
         int r = c ? LornicGetPlaybackVolume(0, &level) : Object().GetPlaybackVolume(0, &level);
         return Describe(r, level);
       }},
      {"SetPlaybackVolume(0, Size 8)",
       [](Studio&, bool c) {
         STStereoLevel level = {65535, 0, 8};
         int r = c ? LornicSetPlaybackVolume(0, &level) : Object().SetPlaybackVolume(0, &level);
         STStereoLevel back = {};
         Object().GetPlaybackVolume(0, &back);
         return Describe(r, back);
       }},
      {"EndpointMute(set 5, get)",
       [](Studio& s, bool c) {
         int mute = 5;
         int r = c ? LornicEndpointMute(Mic(s), LornicSet, &mute) : Object().EndpointMute(Mic(s), C::enSet, &mute);
         int read = 9;
         int r2 = c ? LornicEndpointMute(Mic(s), LornicGet, &read) : Object().EndpointMute(Mic(s), C::enGet, &read);
         return Describe(r, read) + " " + Describe(r2);
       }},
      {"SetMute(0, 1), GetMute(0)",
       [](Studio&, bool c) {
         int r = c ? LornicSetMute(0, 1) : Object().SetMute(0, 1);
         int mute = 9;
         int r2 = c ? LornicGetMute(0, &mute) : Object().GetMute(0, &mute);
         return Describe(r) + " " + Describe(r2, mute);
       }},
      {"SetPlaybackMute(0, 1), GetPlaybackMute(0)",
       [](Studio&, bool c) {
         int r = c ? LornicSetPlaybackMute(0, 1) : Object().SetPlaybackMute(0, 1);
         int mute = 9;
         int r2 = c ? LornicGetPlaybackMute(0, &mute) : Object().GetPlaybackMute(0, &mute);
         return Describe(r) + " " + Describe(r2, mute);
       }},
      {"GetMute(0), its endpoint volume failing",
       [](Studio&, bool c) {
         int mute = 9;
         return Describe(c ? LornicGetMute(0, &mute) : Object().GetMute(0, &mute), mute);
       },
       [](Studio& s) { s.audio.FailNamed("IAudioEndpointVolume::GetMute"); }},
      {"EndpointAGC(get), SetAGC(0, 1), GetAGC(0)",
       [](Studio& s, bool c) {
         int flag = 9;
         int r = c ? LornicEndpointAGC(Mic(s), LornicGet, &flag) : Object().EndpointAGC(Mic(s), C::enGet, &flag);
         int r2 = c ? LornicSetAGC(0, 1) : Object().SetAGC(0, 1);
         int now = 9;
         int r3 = c ? LornicGetAGC(0, &now) : Object().GetAGC(0, &now);
         return Describe(r, flag) + " " + Describe(r2) + " " + Describe(r3, now);
       }},
      {"GetAGC(1): no topology",
       [](Studio&, bool c) {
         int flag = 9;
         return Describe(c ? LornicGetAGC(1, &flag) : Object().GetAGC(1, &flag), flag);
       }},
      {"FindAllVolumeInterfaces, capacity 2",
       [](Studio& s, bool c) {
         IAudioVolumeLevel* list[2] = {};
         int count = 7;
         int r = c ? LornicFindAllVolumeInterfaces(Mic(s), list, 2, &count)
                   : Object().FindAllVolumeInterfaces(Mic(s), list, 2, &count);
         for (int i = 0; i < count; ++i) c ? LornicReleaseVolumeControl(list[i]) : (void)list[i]->Release();
         return Describe(r, count);
       }},
      {"GetRecordingGainInterface",
       [](Studio& s, bool c) {
         IAudioVolumeLevel* control = nullptr;
         int r = c ? LornicGetRecordingGainInterface(Mic(s), &control)
                   : Object().GetRecordingGainInterface(Mic(s), &control);
         std::string text = Describe(r) + (control ? " control" : " none");
         c ? LornicReleaseVolumeControl(control) : (void)(control && control->Release());
         return text;
       }},
      {"SetGain(0, 12), GetGain(0)",
       [](Studio&, bool c) {
         int r = c ? LornicSetGain(0, 12) : Object().SetGain(0, 12);
         int gain = 99;
         int r2 = c ? LornicGetGain(0, &gain) : Object().GetGain(0, &gain);
         return Describe(r) + " " + Describe(r2, gain);
       }},
      {"SetGain(0, 30): refused by the control",
       [](Studio&, bool c) { return Describe(c ? LornicSetGain(0, 30) : Object().SetGain(0, 30)); }},
      {"EndpointName, size 8",
       [](Studio& s, bool c) {
         char name[12];
         std::memset(name, 'x', sizeof name);
         int r = c ? LornicEndpointName(Mic(s), name, 8) : Object().EndpointName(Mic(s), name, 8);
         return Describe(r, name, sizeof name);
       }},
      {"GetRecordingDeviceName(0), GetPlaybackDeviceName(0)",
       [](Studio&, bool c) {
         char in[64] = {}, out[64] = {};
         int r = c ? LornicGetRecordingDeviceName(0, in, sizeof in) : Object().GetRecordingDeviceName(0, in, sizeof in);
         int r2 =
             c ? LornicGetPlaybackDeviceName(0, out, sizeof out) : Object().GetPlaybackDeviceName(0, out, sizeof out);
         return Describe(r, in, sizeof in) + " " + Describe(r2, out, sizeof out);
       }},
      {"GetPlaybackDeviceName(5)",
       [](Studio&, bool c) {
         char name[8] = "abcdefg";
         int r = c ? LornicGetPlaybackDeviceName(5, name, sizeof name)
                   : Object().GetPlaybackDeviceName(5, name, sizeof name);
         return Describe(r, name, sizeof name);
       }},
      {"GetDefaultPlaybackDeviceName",
       [](Studio&, bool c) {
         char name[64] = {};
         int r = c ? LornicGetDefaultPlaybackDeviceName(name, sizeof name)
                   : Object().GetDefaultPlaybackDeviceName(name, sizeof name);
         return Describe(r, name, sizeof name);
       }},
      {"GetDefaultPlaybackDeviceName, no default endpoint",
       [](Studio&, bool c) {
         char name[8] = "abcdefg";
         int r = c ? LornicGetDefaultPlaybackDeviceName(name, sizeof name)
                   : Object().GetDefaultPlaybackDeviceName(name, sizeof name);
         return Describe(r, name, sizeof name);
       },
       [](Studio& s) { s.audio.defaultRender = nullptr; }},
  };
}

TEST(CInterfaceTest, EveryFunctionIsItsMethod) {
  for (const Case& c : Cases()) {
    Outcome method = RunOnce(c, false);
    Outcome function = RunOnce(c, true);
    EXPECT_EQ(function.text, method.text) << c.name;
    // After a failure the function asks what the cause was (LornicGetLastError);
    // the method's calls come first and unchanged.
    if (function.text.find("result -1") == std::string::npos) {
      EXPECT_EQ(function.events, method.events) << c.name;
    } else {
      ASSERT_GE(function.events.size(), method.events.size()) << c.name;
      EXPECT_EQ(std::vector<std::string>(function.events.begin(), function.events.begin() + method.events.size()),
                method.events)
          << c.name;
    }
    EXPECT_EQ(function.heldReferences, 0) << c.name;
    EXPECT_EQ(function.liveBlocks, 0u) << c.name;
    EXPECT_TRUE(function.errors.empty()) << c.name << ": " << function.errors.front();
  }
}

// The lifetime functions are the constructor's and the destructor's work:
// COM on the calling thread, and nothing after it.
TEST(CInterfaceTest, ConstructorInitialisesComOnTheCallingThread) {
  sim::AudioSystem audio;
  Studio studio(audio);
  int fromNewThread = 0, afterConstructor = 0;
  std::thread([&] {
    char name[64];
    fromNewThread = LornicGetDefaultPlaybackDeviceName(name, sizeof name);
    LornicConstructor();
    afterConstructor = LornicGetDefaultPlaybackDeviceName(name, sizeof name);
    LornicDestructor();
  }).join();
  EXPECT_EQ(fromNewThread, -1);
  EXPECT_EQ(afterConstructor, 0);
  LornicFreeEndpointID(nullptr);
  LornicReleaseVolumeControl(nullptr);
  EXPECT_EQ(audio.HeldReferences(), 0);
}

// A machine whose sound server can be made to keep quiet, or to be gone.
class Server : public sim::AudioSystem {
 public:
  bool answers = true;
  bool timesOut = false;
  bool Answers() override { return answers; }
  uint64_t CallsCutShort() override { return cutShort_; }
  UINT WaveGetNumDevs(platform::audio::WaveFamily family) override {
    return answers ? sim::AudioSystem::WaveGetNumDevs(family) : 0;
  }
  HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object) override {
    if (timesOut) {
      ++cutShort_;
      return E_FAIL;
    }
    return sim::AudioSystem::CreateInstance(clsid, outer, context, iid, object);
  }

 private:
  uint64_t cutShort_ = 0;
};

// Every pointer a function needs, null, and every size or capacity below 1:
// -1, nothing touched, no platform call made.
TEST(CInterfaceTest, NullPointersAndEmptyBuffersAreRefused) {
  sim::AudioSystem audio;
  Studio studio(audio);
  LornicConstructor();
  const LornicWideChar* mic = studio.MicId();
  STStereoLevel level = {};
  int value = 0;
  int levels[2] = {};
  char name[8] = {};
  IAudioVolumeLevel* list[1] = {};
  IAudioVolumeLevel* control = nullptr;
  audio.ResetCalls();
  const std::vector<std::pair<const char*, std::function<int()>>> calls = {
      {"GetRecordingDeviceEndpointID", [&] { return LornicGetRecordingDeviceEndpointID(0, nullptr); }},
      {"GetPlaybackDeviceEndpointID", [&] { return LornicGetPlaybackDeviceEndpointID(0, nullptr); }},
      {"EndpointVolume id", [&] { return LornicEndpointVolume(nullptr, LornicGet, levels, 2); }},
      {"EndpointVolume levels", [&] { return LornicEndpointVolume(mic, LornicGet, nullptr, 2); }},
      {"GetVolume id", [&] { return LornicGetVolume(nullptr, &level); }},
      {"GetVolume level", [&] { return LornicGetVolume(mic, nullptr); }},
      {"SetVolume id", [&] { return LornicSetVolume(nullptr, &level); }},
      {"SetVolume level", [&] { return LornicSetVolume(mic, nullptr); }},
      {"GetRecordingLevel", [&] { return LornicGetRecordingLevel(0, nullptr); }},
      {"SetRecordingLevel", [&] { return LornicSetRecordingLevel(0, nullptr); }},
      {"GetPlaybackVolume", [&] { return LornicGetPlaybackVolume(0, nullptr); }},
      {"SetPlaybackVolume", [&] { return LornicSetPlaybackVolume(0, nullptr); }},
      {"EndpointMute id", [&] { return LornicEndpointMute(nullptr, LornicGet, &value); }},
      {"EndpointMute flag", [&] { return LornicEndpointMute(mic, LornicSet, nullptr); }},
      {"GetMute", [&] { return LornicGetMute(0, nullptr); }},
      {"GetPlaybackMute", [&] { return LornicGetPlaybackMute(0, nullptr); }},
      {"EndpointAGC id", [&] { return LornicEndpointAGC(nullptr, LornicGet, &value); }},
      {"EndpointAGC flag", [&] { return LornicEndpointAGC(mic, LornicGet, nullptr); }},
      {"GetAGC", [&] { return LornicGetAGC(0, nullptr); }},
      {"FindAllVolumeInterfaces id", [&] { return LornicFindAllVolumeInterfaces(nullptr, list, 1, &value); }},
      {"FindAllVolumeInterfaces list", [&] { return LornicFindAllVolumeInterfaces(mic, nullptr, 1, &value); }},
      {"FindAllVolumeInterfaces capacity", [&] { return LornicFindAllVolumeInterfaces(mic, list, 0, &value); }},
      {"FindAllVolumeInterfaces count", [&] { return LornicFindAllVolumeInterfaces(mic, list, 1, nullptr); }},
      {"GetRecordingGainInterface id", [&] { return LornicGetRecordingGainInterface(nullptr, &control); }},
      {"GetRecordingGainInterface out", [&] { return LornicGetRecordingGainInterface(mic, nullptr); }},
      {"GetGain", [&] { return LornicGetGain(0, nullptr); }},
      {"EndpointName id", [&] { return LornicEndpointName(nullptr, name, sizeof name); }},
      {"EndpointName buffer", [&] { return LornicEndpointName(mic, nullptr, 8); }},
      {"EndpointName size 0", [&] { return LornicEndpointName(mic, name, 0); }},
      {"GetRecordingDeviceName", [&] { return LornicGetRecordingDeviceName(0, nullptr, 8); }},
      {"GetRecordingDeviceName size -1", [&] { return LornicGetRecordingDeviceName(0, name, -1); }},
      {"GetPlaybackDeviceName", [&] { return LornicGetPlaybackDeviceName(0, nullptr, 8); }},
      {"GetDefaultPlaybackDeviceName", [&] { return LornicGetDefaultPlaybackDeviceName(nullptr, 8); }},
      {"GetRecordingDeviceCount", [&] { return LornicGetRecordingDeviceCount(nullptr); }},
      {"GetPlaybackDeviceCount", [&] { return LornicGetPlaybackDeviceCount(nullptr); }},
      {"EndpointNameSize id", [&] { return LornicEndpointNameSize(nullptr, &value); }},
      {"EndpointNameSize size", [&] { return LornicEndpointNameSize(mic, nullptr); }},
      {"GetRecordingDeviceNameSize", [&] { return LornicGetRecordingDeviceNameSize(0, nullptr); }},
      {"GetPlaybackDeviceNameSize", [&] { return LornicGetPlaybackDeviceNameSize(0, nullptr); }},
      {"GetDefaultPlaybackDeviceNameSize", [&] { return LornicGetDefaultPlaybackDeviceNameSize(nullptr); }},
  };
  for (const auto& call : calls) {
    ASSERT_EQ(LornicGetMute(0, &value), 0);  // a success first: the error is this call's
    audio.ResetCalls();
    EXPECT_EQ(call.second(), -1) << call.first;
    EXPECT_EQ(LornicGetLastError(), LornicErrorBadArgument) << call.first;
    EXPECT_TRUE(audio.Events().empty()) << call.first;
  }
  EXPECT_EQ(std::string(name, sizeof name), std::string(8, '\0'));
  EXPECT_EQ(audio.HeldReferences(), 0);
}

// The cause of a failure, told apart; a success says so too.
TEST(CInterfaceTest, LastErrorTellsTheCauseOfTheFailure) {
  Server audio;
  Studio studio(audio);
  LornicConstructor();
  int value = 0;
  char name[16];
  std::vector<std::string> texts;
  auto Expect = [&](int result, int error, const char* what) {
    EXPECT_EQ(result, error == LornicOk ? 0 : -1) << what;
    EXPECT_EQ(LornicGetLastError(), error) << what;
  };
  Expect(LornicGetMute(0, &value), LornicOk, "a success");
  Expect(LornicGetMute(5, &value), LornicErrorBadIndex, "recording device 5 of 2");
  Expect(LornicGetPlaybackDeviceName(-1, name, sizeof name), LornicErrorBadIndex, "the wave mapper");
  Expect(LornicGetAGC(1, &value), LornicErrorNotSupported, "a device without AGC");
  Expect(LornicSetGain(0, 30), LornicErrorNotSupported, "a gain the control refuses");
  Expect(LornicEndpointMute(u"{0.0.1.00000000}.{none}", LornicGet, &value), LornicErrorNoEndpoint,
         "an identifier of no endpoint");
  Expect(LornicEndpointMute(studio.MicId(), 2, &value), LornicErrorNotSupported, "mode 2");
  Expect(LornicGetMute(0, &value), LornicOk, "a success after failures");
  audio.defaultRender = nullptr;
  Expect(LornicGetDefaultPlaybackDeviceName(name, sizeof name), LornicErrorNoEndpoint, "no default endpoint");

  std::thread([&] {
    Expect(LornicGetMute(0, &value), LornicErrorNoConstructor, "a thread without the constructor");
    Expect(LornicGetRecordingDeviceEndpointID(9, nullptr), LornicErrorBadArgument, "its own error");
  }).join();
  EXPECT_EQ(LornicGetLastError(), LornicErrorNoEndpoint) << "each thread has its own";

  audio.timesOut = true;
  Expect(LornicGetMute(0, &value), LornicErrorTimedOut, "a server that did not answer in time");
  Expect(LornicGetRecordingDeviceCount(&value), LornicOk, "the count asks no enumerator");
  audio.timesOut = false;
  audio.answers = false;
  Expect(LornicGetMute(0, &value), LornicErrorNoServer, "no server");
  Expect(LornicEndpointMute(studio.MicId(), LornicGet, &value), LornicOk, "the simulated endpoint still answers");
  value = 7;
  Expect(LornicGetRecordingDeviceCount(&value), LornicErrorNoServer, "no server, no count");
  EXPECT_EQ(value, 7);
  EXPECT_EQ(audio.HeldReferences(), 0);
  EXPECT_EQ(audio.LiveBlocks(), 0u);

  for (int error = LornicOk; error <= LornicErrorNotSupported; ++error) texts.push_back(LornicGetErrorText(error));
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end()) << "every cause has a text of its own";
  EXPECT_STREQ(LornicGetErrorText(99), "unknown error");
  EXPECT_STREQ(LornicGetErrorText(-1), "unknown error");
}

TEST(CInterfaceTest, DeviceCountsAreTheWaveDevices) {
  sim::AudioSystem audio;
  Studio studio(audio);
  int in = -1, out = -1;
  ASSERT_EQ(LornicGetRecordingDeviceCount(&in), 0);
  ASSERT_EQ(LornicGetPlaybackDeviceCount(&out), 0);
  EXPECT_EQ(in, static_cast<int>(audio.waveIn.size()));
  EXPECT_EQ(out, static_cast<int>(audio.waveOut.size()));
  audio.waveOut.clear();
  ASSERT_EQ(LornicGetPlaybackDeviceCount(&out), 0) << "no devices is an answer";
  EXPECT_EQ(out, 0);
}

// The size a name needs, whole: one more than its length, also for names
// longer than any first guess; a buffer of that size holds it whole, one
// byte less cuts it.
TEST(CInterfaceTest, NameSizeIsWhatTheWholeNameNeeds) {
  sim::AudioSystem audio;
  Studio studio(audio);
  LornicConstructor();
  for (size_t length : {0, 1, 20, 254, 255, 256, 3000}) {
    studio.mic->friendlyName = std::u16string(length, u'\x0416');  // Ж, one byte in Windows-1251
    int size = 0;
    ASSERT_EQ(LornicGetRecordingDeviceNameSize(0, &size), 0) << length;
    EXPECT_EQ(size, static_cast<int>(length) + 1) << length;
    ASSERT_EQ(LornicEndpointNameSize(studio.MicId(), &size), 0) << length;
    EXPECT_EQ(size, static_cast<int>(length) + 1) << length;
    std::vector<char> whole(size + 1, 'x');
    ASSERT_EQ(LornicGetRecordingDeviceName(0, whole.data(), size), 0);
    EXPECT_EQ(std::string(whole.data()), std::string(length, '\xC6')) << length;
    if (length > 0) {
      ASSERT_EQ(LornicGetRecordingDeviceName(0, whole.data(), size - 1), 0);
      EXPECT_EQ(std::strlen(whole.data()), length - 1) << "cut";
    }
  }
  studio.mic->hasName = false;
  int size = 0;
  ASSERT_EQ(LornicGetRecordingDeviceNameSize(0, &size), 0);
  EXPECT_EQ(size, 1) << "no name";
  int named = 0;
  ASSERT_EQ(LornicGetDefaultPlaybackDeviceNameSize(&named), 0);
  char name[256];
  ASSERT_EQ(LornicGetDefaultPlaybackDeviceName(name, sizeof name), 0);
  EXPECT_EQ(named, static_cast<int>(std::strlen(name)) + 1);
  EXPECT_EQ(LornicGetPlaybackDeviceNameSize(7, &size), -1);
  EXPECT_EQ(LornicGetLastError(), LornicErrorBadIndex);
  EXPECT_EQ(audio.HeldReferences(), 0);
  EXPECT_EQ(audio.LiveBlocks(), 0u);
}

}  // namespace
