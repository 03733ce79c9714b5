// lornic.py, the Python module over the C interface, on the private sound
// server: what it lists, reads and sets is what CLornic and pactl see.

#include <gtest/gtest.h>

#include <string>

#include "lornic/Lornic.h"
#include "sound_server_fixture.h"

namespace {

class LornicPyTest : public SoundServerFixture {
 protected:
  // lornic.py with its arguments, on the library just built; its output
  // (UTF-8) and exit status.
  static std::string Py(const std::string& arguments, int* status = nullptr) {
    int exitStatus = -1;
    std::string out =
        Shell(LORNIC_PY_ENV "LORNIC_LIBRARY='" LORNIC_SO "' PYTHONIOENCODING=utf-8 python3 '" LORNIC_PY "' " +
                  arguments + " 2>&1",
              &exitStatus);
    if (status) *status = exitStatus;
    return out;
  }
};

std::string Narrow(const std::u16string& id) { return std::string(id.begin(), id.end()); }

TEST_F(LornicPyTest, ListsEveryDeviceWithItsNameAndIdentifier) {
  int status = -1;
  std::string out = Py("list", &status);
  EXPECT_EQ(status, 0) << out;
  CLornic lornic;
  int lines = 0;
  for (bool recording : {true, false}) {
    int count = static_cast<int>(recording ? waveInGetNumDevs() : waveOutGetNumDevs());
    for (int i = 0; i < count; ++i) {
      std::string line = std::string(recording ? "in " : "out ") + std::to_string(i) + "\t";
      EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
      EXPECT_NE(out.find(Narrow(IdOf(recording, i))), std::string::npos) << i << "\n" << out;
      ++lines;
    }
  }
  EXPECT_GE(lines, 6);
  // Names in UTF-8, from the library's Windows-1251.
  int studio = IndexOf(true, "Студийный_микрофон");
  ASSERT_GE(studio, 0);
  EXPECT_NE(out.find("in " + std::to_string(studio) + u8"\tСтудийный_микрофон\t{0.0.1.00000000}."), std::string::npos)
      << out;
  int air = IndexOf(false, "Эфирный_выход");
  EXPECT_NE(out.find("out " + std::to_string(air) + u8"\tЭфирный_выход\t{0.0.0.00000000}."), std::string::npos) << out;
}

TEST_F(LornicPyTest, SetsAndGetsWhatTheServerHolds) {
  int studio = IndexOf(true, "Студийный_микрофон");
  int air = IndexOf(false, "Эфирный_выход");
  ASSERT_GE(studio, 0);
  ASSERT_GE(air, 0);
  std::string in = std::to_string(studio), out = std::to_string(air);

  int status = -1;
  std::string said = Py("set in " + in + " volume 32768,16384 mute on", &status);
  EXPECT_EQ(status, 0) << said;
  std::string volume = Shell("pactl get-source-volume velmora_studio");
  EXPECT_NE(volume.find("/  50% /"), std::string::npos) << volume;
  EXPECT_NE(volume.find("/  25% /"), std::string::npos) << volume;
  EXPECT_EQ(Shell("pactl get-source-mute velmora_studio"), "Mute: yes\n");

  Shell("pactl set-source-volume velmora_studio 75% 10%");
  Shell("pactl set-source-mute velmora_studio 0");
  CLornic lornic;
  STStereoLevel level = {};
  ASSERT_EQ(lornic.GetRecordingLevel(studio, &level), 0);
  std::string got = Py("get in " + in, &status);
  EXPECT_EQ(status, 0) << got;
  // A null source has no card: no AGC and no gain to read.
  EXPECT_EQ(got, "volume: " + std::to_string(level.Left) + "," + std::to_string(level.Right) +
                     "\nmute: off\nagc: -\ngain: -\n");

  // One level sets channel 0 alone: the right channel stays where it was.
  Shell("pactl set-sink-volume velmora_air 60% 40%");
  said = Py("set out " + out + " volume 13107 mute on", &status);
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(Shell("pactl get-sink-mute velmora_air"), "Mute: yes\n");
  volume = Shell("pactl get-sink-volume velmora_air");
  EXPECT_NE(volume.find("/  20% /"), std::string::npos) << volume;
  EXPECT_NE(volume.find("front-right: 26214 /  40% /"), std::string::npos) << volume;
  got = Py("get out " + out, &status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(lornic.GetPlaybackVolume(air, &level), 0);
  // No AGC or gain for a playback device.
  EXPECT_EQ(got, "volume: " + std::to_string(level.Left) + "," + std::to_string(level.Right) + "\nmute: on\n");
}

TEST_F(LornicPyTest, FailuresAndMistakesShowInTheExitStatus) {
  int status = -1;
  std::string said = Py("get in 99", &status);
  EXPECT_EQ(status, 1) << said;
  EXPECT_EQ(said, "volume: -\nmute: -\nagc: -\ngain: -\n");
  int studio = IndexOf(true, "Студийный_микрофон");
  said = Py("set in " + std::to_string(studio) + " gain 10", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(said, "gain: not set\n");
  for (const char* wrong :
       {"", "get", "get sideways 0", "set in 0", "set in 0 volume 1,2,3", "set in 0 mute yes", "set in 0 mute"}) {
    Py(wrong, &status);
    EXPECT_EQ(status, 2) << wrong;
  }
  // No server is no server, not an empty list.
  EXPECT_EQ(Shell("PULSE_SERVER=unix:/nonexistent/velmora/native " LORNIC_PY_ENV "LORNIC_LIBRARY='" LORNIC_SO
                  "' python3 '" LORNIC_PY "' list 2>&1",
                  &status),
            "lornic.py: no sound server answered\n");
  EXPECT_EQ(status, 1);
  // An object serves the thread that made it; on another thread it says so.
  said = Shell(LORNIC_PY_ENV "LORNIC_LIBRARY='" LORNIC_SO
                             "' python3 -c 'import sys, threading; sys.path.insert(0, \"" LORNIC_PY_DIR
                             "\"); import lornic; lib = lornic.Lornic(); got = []\n"
                             "def use():\n"
                             "  try: got.append(lib.get(True, 0))\n"
                             "  except lornic.LornicError as e: got.append(str(e))\n"
                             "t = threading.Thread(target=use); t.start(); t.join(); print(got[0]); "
                             "print(lib.count(True) > 0)' 2>&1",
               &status);
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(said,
            "this Lornic object was made on another thread: make a Lornic on each thread that calls the "
            "library (it initialises COM on its own thread)\nTrue\n");
  // Beside the library it loads (a build tree, the Windows kit), lornic.py
  // needs no LORNIC_LIBRARY.
  said = Shell(LORNIC_PY_ENV "env -u LORNIC_LIBRARY PYTHONIOENCODING=utf-8 python3 '" LORNIC_PY_BESIDE "' list 2>&1",
               &status);
  EXPECT_EQ(status, 0) << said;
  EXPECT_NE(said.find(u8"\tСтудийный_микрофон\t"), std::string::npos) << said;
  // What reaches the terminal holds no control characters.
  Shell("python3 -c 'import sys; sys.path.insert(0, \"" LORNIC_PY_DIR
        "\"); import lornic; "
        "assert lornic.printable(\"a\\x1b[2Jb\\x9b\") == \"a\\\\x1b[2Jb\\\\x9b\"'",
        &status);
  EXPECT_EQ(status, 0);
}

}  // namespace
