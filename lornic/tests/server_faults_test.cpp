// The library when the sound server is slow, keeps its answers back or
// stops in the middle of a list: a proxy on the server's socket
// (protocol_proxy.h) stands between the library and the server and holds
// back or delays what the server sends, while the server itself does what
// it is asked. pactl looks at the server directly, past the proxy.
//
// The gain search's probe is the case that matters most: the search moves
// the laptop's source (at +10 dB, the level of its boost) to its minimum
// for a moment, and whatever becomes of the server's answers, the source
// must end where it was.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lornic/Lornic.h"
#include "protocol_proxy.h"
#include "sound_server.h"
#include "sound_server_fixture.h"

// The level record in expectations and messages.
static bool operator==(const STStereoLevel& a, const STStereoLevel& b) {
  return a.Left == b.Left && a.Right == b.Right && a.Size == b.Size;
}
static std::ostream& operator<<(std::ostream& out, const STStereoLevel& l) {
  return out << "{" << l.Left << ", " << l.Right << ", " << l.Size << "}";
}

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const char kLaptop[] = "Встроенный_микрофон";  // mono, card 8: its Mic Boost (+10 dB) is the gain
const long kPlusTenDb = 96194;                 // the server's volume at +10 dB

class ServerFaultsTest : public SoundServerFixture {
 protected:
  void SetUp() override {
    SoundServerFixture::SetUp();
    server_ = Server().Server();
    // Commands through the socket only: with shared memory a client and
    // the server pass them in a ring buffer the proxy does not see.
    char pattern[] = "/tmp/lornic-client.XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    config_ = pattern;
    std::ofstream(config_ + "/client.conf") << "enable-shm = no\n";
    setenv("PULSE_CLIENTCONFIG", (config_ + "/client.conf").c_str(), 1);
    proxy_ = std::make_unique<ProtocolProxy>(server_);
    std::string error;
    ASSERT_TRUE(proxy_->Start(&error)) << error;
    setSourceVolume_ = LearnSetSourceVolume();
    ASSERT_NE(setSourceVolume_, 0u);
  }

  void TearDown() override {
    setenv("PULSE_SERVER", server_.c_str(), 1);
    proxy_.reset();
    unsetenv("PULSE_CLIENTCONFIG");
    std::remove((config_ + "/client.conf").c_str());
    std::remove((config_ + "/said").c_str());
    std::remove(config_.c_str());
    SoundServerFixture::TearDown();
  }

  // pactl on the server itself.
  std::string Direct(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-s", server_});
    return Pactl(arguments);
  }
  long LaptopVolume() {
    std::string out = Direct({"get-source-volume", "velmora_laptop"});
    size_t colon = out.find("mono: ");
    return colon == std::string::npos ? -1 : std::stol(out.substr(colon + 6));
  }
  // The library (and the programs the test starts) talk to the server
  // through the proxy from the next call on.
  void ThroughTheProxy() { setenv("PULSE_SERVER", proxy_->Address().c_str(), 1); }

  // The command that sets a source's volume: the last one pactl sends to
  // set one.
  uint32_t LearnSetSourceVolume() {
    proxy_->ForgetCommands();
    int status = -1;
    Pactl({"-s", proxy_->Address(), "set-source-volume", "velmora_laptop", "100%"}, &status);
    std::vector<std::vector<uint32_t>> commands = proxy_->Commands();
    proxy_->ForgetCommands();
    return status == 0 && commands.size() == 1 && !commands[0].empty() ? commands[0].back() : 0;
  }

  // The laptop's source at +10 dB, its boost's level: the gain search
  // probes it. Seen so by the library through the proxy, whose connection
  // is then made.
  int LaptopToProbe() {
    Direct({"set-source-volume", "velmora_laptop", std::to_string(kPlusTenDb)});
    int laptop = -1;
    EXPECT_TRUE(Settled([&] {
      CLornic lornic;
      STStereoLevel level = {};
      laptop = IndexOf(true, kLaptop);
      return laptop >= 0 && lornic.GetRecordingLevel(laptop, &level) == 0 && level.Left == 65535;
    }));
    return laptop;
  }

  // GetGain on the laptop through the proxy, which holds `after` from the
  // probe on: its result and that it ends within the bound and one more
  // (with room for a loaded machine). The laptop's index, or -1.
  int GainSearchHeld(ProtocolProxy::After after, int result, const char* what, int* gain) {
    setenv("VELMORA_SOUND_SERVER_TIMEOUT_MS", "700", 1);
    ThroughTheProxy();
    int laptop = LaptopToProbe();
    if (laptop < 0) return -1;
    proxy_->HoldAfterCommand(setSourceVolume_, 1, after);
    CLornic lornic;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(lornic.GetGain(laptop, gain), result) << what;
    EXPECT_LT(SecondsSince(start), 2 * 0.7 + 1.0) << what;
    EXPECT_TRUE(proxy_->WaitForHold(std::chrono::milliseconds(0))) << what << ": no probe was made";
    return laptop;
  }

  std::string server_, config_;
  std::unique_ptr<ProtocolProxy> proxy_;
  uint32_t setSourceVolume_ = 0;
};

// The server does what GetGain's probe asks (the source goes to its
// minimum), but its answer does not come within the bound: it comes late,
// or the connection breaks and the undo is lost with it. The undo still
// goes out (on the same connection, where it keeps its order behind the
// probe, or on a fresh one) and is confirmed, within the bound and one
// more: the source ends at +10 dB, and the call, which could not judge the
// boost, fails. A connection that breaks as soon as the probe is sent
// (before its answer) is opened afresh and the probe made again there: the
// search ends as it would have.
TEST_F(ServerFaultsTest, AProbeWhoseAnswerIsWithheldIsUndone) {
  struct Case {
    const char* what;
    ProtocolProxy::After after;
    int result;
  } cases[] = {
      {"answers held until the undo is sent", ProtocolProxy::After::HoldUntilRepeat, -1},
      {"the connection cut when the undo is sent", ProtocolProxy::After::HoldAndCutAtRepeat, -1},
      {"the connection cut as the probe is sent", ProtocolProxy::After::HoldAndCut, 0},
  };
  for (const Case& c : cases) {
    int gain = 99;
    int laptop = GainSearchHeld(c.after, c.result, c.what, &gain);
    ASSERT_GE(laptop, 0);
    EXPECT_EQ(LaptopVolume(), kPlusTenDb) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(gain, 10) << c.what;
    }
    proxy_->Release();
    // And the library sees it there.
    CLornic lornic;
    STStereoLevel level = {};
    EXPECT_EQ(lornic.GetRecordingLevel(laptop, &level), 0) << c.what;
    EXPECT_EQ(level.Left, 65535) << c.what;
    EXPECT_EQ(CardLog(8), "") << c.what;
  }
}

// The server applies the probe, then neither answers nor gets the undo
// (what the library sends is lost): the call cannot confirm the undo and
// fails, and the next call of the library, whatever it is, puts the source
// back before anything else.
TEST_F(ServerFaultsTest, AnUndoNeverConfirmedIsMadeByTheNextCall) {
  int studio = IndexOf(true, "Студийный_микрофон");
  ASSERT_GE(studio, 0);
  int gain = 99;
  ASSERT_GE(GainSearchHeld(ProtocolProxy::After::HoldAndDrop, -1, "held and dropped", &gain), 0);
  // The probe stands on the server.
  EXPECT_NE(LaptopVolume(), kPlusTenDb);

  proxy_->Release();
  proxy_->Cut();
  CLornic lornic;
  int mute = 9;
  EXPECT_EQ(lornic.GetMute(studio, &mute), 0);
  EXPECT_EQ(mute, 0);
  EXPECT_EQ(LaptopVolume(), kPlusTenDb);
}

// A server that stops reading just as the probe comes (the proxy keeps
// what the library sends from the probe on): the call cannot confirm the
// undo and fails; the undo waits on the connection behind the probe, never
// on a fresh one where it could overtake it. Once the server reads again
// the source is back at +10 dB, at the latest after the library's next
// call (PipeWire's server may drop a volume set that comes right behind
// another one of the same device).
TEST_F(ServerFaultsTest, AnUndoKeepsItsPlaceBehindTheProbe) {
  int gain = 99;
  int laptop = GainSearchHeld(ProtocolProxy::After::HoldRequests, -1, "requests held", &gain);
  ASSERT_GE(laptop, 0);
  EXPECT_EQ(LaptopVolume(), kPlusTenDb);
  proxy_->Release();
  CLornic lornic;
  STStereoLevel level = {};
  EXPECT_EQ(lornic.GetRecordingLevel(laptop, &level), 0);
  EXPECT_EQ(level.Left, 65535);
  // PipeWire's server takes a volume to its node a moment after it answers.
  EXPECT_TRUE(Settled([&] { return LaptopVolume() == kPlusTenDb; })) << LaptopVolume();
}

// A change is not sent while an earlier change of the same device waits
// for the server's answer (PipeWire's server, which answers a change late
// and other requests meanwhile, would drop the later one): a call that
// meets a set of the device still unanswered leaves nothing behind, and
// the device holds the earlier level, as the library's next read shows.
// (A level set reports no failure: SetRecordingLevel gives 0 once the
// endpoint is open.)
TEST_F(ServerFaultsTest, AChangeWaitsForTheAnswerToAnEarlierOne) {
  setenv("VELMORA_SOUND_SERVER_TIMEOUT_MS", "700", 1);
  ThroughTheProxy();
  int studio = IndexOf(true, "Студийный_микрофон");
  ASSERT_GE(studio, 0);
  proxy_->HoldAfterCommand(setSourceVolume_, 1, ProtocolProxy::After::HoldAnswer);
  CLornic lornic;
  STStereoLevel first = {13107, 13107, 8}, second = {39321, 39321, 8}, level = {};
  lornic.SetRecordingLevel(studio, &first);
  ASSERT_TRUE(proxy_->WaitForHold(std::chrono::milliseconds(0)));
  Clock::time_point start = Clock::now();
  lornic.SetRecordingLevel(studio, &second);
  EXPECT_LT(SecondsSince(start), 0.7 + 1.0);
  proxy_->Release();
  EXPECT_EQ(lornic.GetRecordingLevel(studio, &level), 0);
  EXPECT_EQ(level, first);
  EXPECT_TRUE(Settled([&] { return Direct({"get-source-volume", "velmora_studio"}).find(" 20% ") != std::string::npos; }));
}

// A server that answers every request late holds no call longer than the
// bound (GetGain, whose probe must be put back, the bound and one more),
// however many requests the call makes; and a probe made on it is undone.
TEST_F(ServerFaultsTest, ASlowServerHoldsACallNoLongerThanItsBound) {
  struct Case {
    const char* bound;  // VELMORA_SOUND_SERVER_TIMEOUT_MS, or the default 2 s
    int bound_ms, delay_ms;
  } cases[] = {{nullptr, 2000, 1800}, {"1500", 1500, 120}};
  for (const Case& c : cases) {
    if (c.bound) {
      setenv("VELMORA_SOUND_SERVER_TIMEOUT_MS", c.bound, 1);
    } else {
      unsetenv("VELMORA_SOUND_SERVER_TIMEOUT_MS");
    }
    ThroughTheProxy();
    int laptop = LaptopToProbe();
    ASSERT_GE(laptop, 0);
    proxy_->Delay(std::chrono::milliseconds(c.delay_ms));
    const double bound = c.bound_ms / 1000.0, slack = 1.0;
    CLornic lornic;
    STStereoLevel level = {};
    int flag = 0;
    char name[64];
    struct Call {
      const char* what;
      double most;
      std::function<int()> run;
    } calls[] = {
        {"GetRecordingLevel", bound + slack, [&] { return lornic.GetRecordingLevel(laptop, &level); }},
        {"SetMute", bound + slack, [&] { return lornic.SetMute(laptop, 0); }},
        {"GetRecordingDeviceName", bound + slack,
         [&] { return lornic.GetRecordingDeviceName(laptop, name, sizeof name); }},
        {"GetGain", 2 * bound + slack, [&] { return lornic.GetGain(laptop, &flag); }},
    };
    for (const Call& call : calls) {
      flag = 99;
      Clock::time_point start = Clock::now();
      int result = call.run();
      EXPECT_LT(SecondsSince(start), call.most) << call.what << ", delay " << c.delay_ms;
      if (result == 0 && std::string(call.what) == "GetGain") {
        EXPECT_EQ(flag, 10);
      }
      EXPECT_EQ(LaptopVolume(), kPlusTenDb) << call.what << ", delay " << c.delay_ms;
    }
    proxy_->Delay(std::chrono::milliseconds(0));
    proxy_->Cut();
  }
}

// lornicctl and lornic.py print a list only when it is whole. A server
// that stops answering at any point of the list (the proxy holds back all
// it sends from the client's k-th command on), or never answers at all
// (k = 0), gives a word on standard error, nothing on standard output and
// exit status 1.
TEST_F(ServerFaultsTest, AListIsPrintedWholeOrNotAtAll) {
  struct Tool {
    const char* name;
    std::string command;
  } tools[] = {
      {"lornicctl", std::string(LORNICCTL) + " list"},
      {"lornic.py", std::string(LORNIC_PY_ENV) + "LORNIC_LIBRARY='" + LORNIC_SO +
                        "' PYTHONIOENCODING=utf-8 python3 '" + LORNIC_PY + "' list"},
  };
  ThroughTheProxy();
  for (const Tool& tool : tools) {
    const std::string run = "VELMORA_SOUND_SERVER_TIMEOUT_MS=400 " + tool.command;
    proxy_->ForgetCommands();
    int status = -1;
    std::string whole = Shell(run + " 2>&1", &status);
    ASSERT_EQ(status, 0) << tool.name << ": " << whole;
    ASSERT_NE(whole.find(u8"Студийный_микрофон"), std::string::npos) << tool.name << ": " << whole;
    size_t total = 0;
    for (const auto& connection : proxy_->Commands()) total += connection.size();
    ASSERT_GT(total, 3u) << tool.name;
    // Every point for lornicctl, whose list is a few requests; a spread of
    // them for lornic.py, which makes two calls for each device.
    std::vector<size_t> points;
    for (size_t k = 0; k < total; k += tool.name == std::string("lornicctl") ? 1 : (total + 5) / 6) points.push_back(k);
    for (size_t k : points) {
      proxy_->HoldAfterCommands(static_cast<int>(k));
      const std::string error = config_ + "/said";
      std::string out = Shell(run + " 2>" + error, &status);
      std::string said = Shell("cat " + error);
      proxy_->Release();
      proxy_->Cut();
      EXPECT_EQ(status, 1) << tool.name << ", held from command " << k << " of " << total;
      EXPECT_EQ(out, "") << tool.name << ", held from command " << k;
      EXPECT_TRUE(said == std::string(tool.name) + ": no sound server answered\n" ||
                  said == std::string(tool.name) + ": the sound server stopped answering while the devices were listed\n")
          << tool.name << ", held from command " << k << ": " << said;
    }
  }
}

}  // namespace
