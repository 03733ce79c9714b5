// Crash states of whole runs: vastel and securinf_writer run on a recorder
// directory with the file-system journal on (VELMORA_FS_JOURNAL), every
// state a power cut could leave is built from the journal (crash_model.h),
// and each is judged as the next start-up would meet it:
//   - one good security copy always: the start-up reads the passwords, the
//     old ones or the new ones, never 600 or 601; after the writer has said
//     "written", the new ones;
//   - the credential store never empty: whole, the old one or the new one,
//     and readable with the machine key the state holds;
//   - after the purge's success box, every chosen channel as the purge left
//     it, and the log's lines up to the box whole;
//   - nothing outside the chosen channels changed, but the files a run may
//     write (the log, the security pair and the file beside one being
//     replaced).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/error_class.h"
#include "config/file_io.h"
#include "crash_model.h"
#include "security/secret_ini.h"
#include "security/secure_store.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using testing_support::ReadBytes;
using testing_support::WriteBytes;

namespace {

const char kSuccessText[] = "Операция успешно выполнена !";
const char kRunEnd[] = "run-end";

// The scripts of the runs, in UTF-8 as the scripted front end reads them.
const char kCancelPassword[] = u8"dialog Введите пароль\nclick 2\n";
const char kPurgeAll[] = u8"dialog Очистка базы данных\nset 102 да\nclick 103\nclick 1\nbox YES\nbox OK\n";
const char kPurgeSecond[] =
    u8"dialog Очистка базы данных\nclick 107\nselect 108 1\nset 102 да\nclick 103\nclick 1\nbox YES\nbox OK\n";

class ScopedDirectory {
 public:
  explicit ScopedDirectory(const std::string& to) : previous_(fs::current_path()) { fs::current_path(to); }
  ~ScopedDirectory() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

// A recorder directory, the runs made on it and their journal.
class Recorder {
 public:
  Recorder() : root_((outside_.Path() / "recorder").string()) {
    fs::create_directories(root_);
    root_ = fs::canonical(root_).string();
    journal_ = (outside_.Path() / "journal").string();
    fs::create_directories(outside_.Path() / "mutexes");
    // Z: is the root, whatever prefix the machine has.
    setenv("WINEPREFIX", (outside_.Path() / "no-prefix").c_str(), 1);
    setenv("VELMORA_MACHINE_KEY", KeyPath().c_str(), 1);
  }

  const std::string& Root() const { return root_; }
  std::string Path(const std::string& name) const { return root_ + "/" + name; }
  std::string KeyPath() const { return Path("keys/machine.key"); }
  const fs::path& Outside() const { return outside_.Path(); }

  void Put(const std::string& name, const std::string& bytes) {
    fs::create_directories(fs::path(Path(name)).parent_path());
    WriteBytes(Path(name), bytes);
  }

  // korvo.ini with `count` channels, each with volumes 3 and 4 (in the
  // channel directory and in Ext), an information file and a reserve file,
  // and a main log with a line of the recorder's.
  void Channels(int count) {
    std::string ini = "[Main]\r\nChannels=" + std::to_string(count) + "\r\nMainLogFile=\"Logs\\Korvo.log\"\r\n";
    for (int c = 0; c < count; ++c) {
      const std::string dir = "Ch" + std::to_string(c);
      ini += "ChannelPath[" + std::to_string(c) + "]=\"" + dir + "\\\"\r\n";
      std::string inform(78, '\0');
      for (size_t i = 0; i < inform.size(); ++i) inform[i] = static_cast<char>('A' + (i + c) % 26);
      Put(dir + "/ChannelInform.Chd", inform);
      for (int v = 3; v <= 4; ++v) {
        const std::string stem = dir + "Vol" + std::to_string(v);
        Put(dir + "/" + stem + ".idx", std::string(1500, 'i'));
        Put(dir + "/" + stem + ".wdb", std::string(3000 + 1024 * c, 'w'));
        Put(dir + "/Ext/" + stem + ".edx", std::string(700, 'x'));
        Put(dir + "/Ext/" + stem + ".edb", std::string(1200, 'b'));
      }
      Put(dir + "/reserv/Reserv0.space", std::string(2000, '\0'));
    }
    Put("korvo.ini", ini);
    Put("Logs/Korvo.log", "[14-03-2025  09:26.53]..589]  \xC7\xE0\xEF\xE8\xF1\xFC\r\n");
  }

  // The security pair and the credential store, as the suite leaves them:
  // written, and the backup a copy of the main file.
  void Security(const char* admin, const char* operator_, const char* user, const char* password) {
    ScopedDirectory inside(root_);
    SecretIni secret("SecurInf.cfg", SecretIni::Blank{});
    std::strncpy(secret.AdminPassword, admin, SecretIni::kPasswordSize - 1);
    std::strncpy(secret.OperatorPassword, operator_, SecretIni::kPasswordSize - 1);
    secret.Store->SetUser(user);
    secret.Store->SetPassword(password);
    ASSERT_EQ(secret.Write(), 1);
    ASSERT_TRUE(vastel_io::CopyOver(secret.MainPath, secret.BackupPath));
  }

  // One program run in the recorder directory, its file-system changes
  // journaled; the runs share the journal, each followed by a mark of its
  // end. The files as they stand before the first run are the start.
  int Run(const std::vector<std::string>& argv, const std::string& script = "") {
    if (!started_) {
      start_ = crash::TakeSnapshot(root_);
      started_ = true;
    }
    const std::string scriptPath = (outside_.Path() / ("script" + std::to_string(runs_))).string();
    const std::string output = (outside_.Path() / ("output" + std::to_string(runs_))).string();
    WriteBytes(scriptPath, script);
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(root_.c_str()) != 0) _exit(126);
      setenv("VELMORA_FS_JOURNAL", journal_.c_str(), 1);
      setenv("VELMORA_UI_SCRIPT", scriptPath.c_str(), 1);
      setenv("VELMORA_MUTEX_DIR", (outside_.Path() / "mutexes").c_str(), 1);
      int in = open("/dev/null", O_RDONLY);
      int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
      std::vector<char*> args;
      for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ++runs_;
    FILE* journal = std::fopen(journal_.c_str(), "a");
    std::fprintf(journal, "mark\t%s %d\n", kRunEnd, runs_);
    std::fclose(journal);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  crash::Model Model() const { return crash::Model(start_, crash::ReadJournal(journal_)); }

 private:
  testing_support::TempDir outside_;
  std::string root_;
  std::string journal_;
  crash::Snapshot start_;
  bool started_ = false;
  int runs_ = 0;
};

std::string Vastel() { return VASTEL_PROGRAM; }
std::string Writer() { return SECURINF_WRITER; }

// Where the events of the runs stand in the journal.
struct Events {
  std::vector<size_t> runEnds;   // the mark after each run
  size_t successBox = SIZE_MAX;  // the success box, if one was shown

  explicit Events(const crash::Model& model) {
    for (size_t i = 0; i < model.Size(); ++i) {
      const crash::Op& op = model.Ops()[i];
      if (op.kind != crash::Op::Mark) continue;
      if (op.data.compare(0, sizeof kRunEnd - 1, kRunEnd) == 0) runEnds.push_back(i);
      if (op.data.find(kSuccessText) != std::string::npos) successBox = i;
    }
  }
  // A state cut after `cut` operations comes after the event at `at`.
  static bool After(size_t cut, size_t at) { return at != SIZE_MAX && cut > at; }
  bool AfterRun(size_t cut, size_t run) const { return run < runEnds.size() && After(cut, runEnds[run]); }
  // What a state is judged by: the events before it, and the very end.
  int Phase(size_t cut, size_t size) const {
    int phase = cut >= size ? 1000 : 0;
    for (size_t end : runEnds) phase += After(cut, end);
    return phase + 100 * After(cut, successBox);
  }
};

// What the next start-up makes of a state: the security object read from
// the pair (or the error it ends with), and the credential store.
struct StartUp {
  int32_t error = 0;
  std::string admin;
  bool storeLoads = false;
  std::string user;
};

StartUp StartIn(const crash::Tree& state, const Recorder& recorder) {
  const fs::path scratch = recorder.Outside() / "state";
  fs::remove_all(scratch);
  fs::create_directories(scratch / "keys");
  for (const char* name : {"SecurInf.cfg", "Securinf.bkp", "SecStorage.ini", "keys/machine.key"}) {
    auto it = state.files.find(recorder.Path(name));
    if (it == state.files.end()) continue;
    WriteBytes((scratch / name).string(), it->second);
    if (std::strcmp(name, "keys/machine.key") == 0) fs::permissions(scratch / name, fs::perms::owner_read);
  }
  setenv("VELMORA_MACHINE_KEY", (scratch / "keys/machine.key").c_str(), 1);
  StartUp result;
  {
    ScopedDirectory inside(scratch.string());
    try {
      SecretIni secret("SecurInf.cfg");
      result.admin = secret.AdminPassword;
    } catch (const ErrorClass& error) {
      result.error = error.Code;
    }
    CSecureStore store;
    result.storeLoads = store.Load();
    char user[128] = {};
    store.GetUser(user, sizeof user);
    result.user = user;
  }
  setenv("VELMORA_MACHINE_KEY", recorder.KeyPath().c_str(), 1);
  return result;
}

// The states that fail, with the first of each kind of failure described.
class Findings {
 public:
  // Each state judged starts with this.
  void NextState() { failing_ = false; }
  void Add(size_t cut, const std::string& what) {
    if (!failing_) ++count_;
    failing_ = true;
    if (kinds_.insert(what).second && kinds_.size() <= 12) {
      described_.push_back("cut after " + std::to_string(cut) + " operations: " + what);
    }
  }
  void Expect(const char* scenario, size_t states) const {
    std::printf("[ crash    ] %s: %zu distinct states judged\n", scenario, states);
    std::string all;
    for (const std::string& line : described_) all += "\n  " + line;
    EXPECT_EQ(count_, 0u) << scenario << ": " << count_ << " of " << states << " states fail" << all;
  }

 private:
  std::set<std::string> kinds_;
  std::vector<std::string> described_;
  size_t count_ = 0;
  bool failing_ = false;
};

bool StartsWith(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }

std::string Relative(const Recorder& recorder, const std::string& path) {
  return StartsWith(path, recorder.Root() + "/") ? path.substr(recorder.Root().size() + 1) : path;
}

// Files a run may write outside the channels it purges.
bool MayChange(const Recorder& recorder, const std::string& path, bool security) {
  const std::string name = path.substr(recorder.Root().size() + 1);
  if (name == "Logs/Korvo.log") return true;
  if (!security) return false;
  const bool beside = name.find('/') == std::string::npos && StartsWith(name, "~") && name.size() > 4 &&
                      name.compare(name.size() - 4, 4, ".tmp") == 0;
  return beside || name == "SecurInf.cfg" || name == "Securinf.bkp" || name == "SecStorage.ini" ||
         StartsWith(name, "keys/");
}

// Every file outside `chosen` as it was at the start, but those a run may
// write.
void ExpectOthersKept(const crash::Tree& state, const crash::Tree& start, const Recorder& recorder,
                      const std::vector<std::string>& chosen, bool security, size_t cut, Findings* findings) {
  auto inChosen = [&](const std::string& path) {
    for (const std::string& dir : chosen) {
      if (StartsWith(path, recorder.Path(dir) + "/")) return true;
    }
    return false;
  };
  for (const auto& file : start.files) {
    if (inChosen(file.first) || MayChange(recorder, file.first, security)) continue;
    auto it = state.files.find(file.first);
    if (it == state.files.end()) {
      findings->Add(cut, Relative(recorder, file.first) + " is gone");
    } else if (it->second != file.second) {
      findings->Add(cut, Relative(recorder, file.first) + " changed");
    }
  }
  for (const auto& file : state.files) {
    if (!start.files.count(file.first) && !inChosen(file.first) && !MayChange(recorder, file.first, security)) {
      findings->Add(cut, Relative(recorder, file.first) + " appeared");
    }
  }
}

// A channel's directory exactly as the purge left it.
void ExpectChannelDone(const crash::Tree& state, const crash::Tree& done, const Recorder& recorder,
                       const std::string& channel, size_t cut, Findings* findings) {
  const std::string head = recorder.Path(channel) + "/";
  auto under = [&](const crash::Tree& tree) {
    std::map<std::string, std::string> files;
    for (const auto& file : tree.files) {
      if (StartsWith(file.first, head)) files.insert(file);
    }
    return files;
  };
  if (under(state) != under(done)) findings->Add(cut, channel + " is not as the purge left it after the success box");
}

void ExpectLogHolds(const crash::Tree& state, const std::string& log, const std::string& lines, size_t cut,
                    const char* when, Findings* findings) {
  auto it = state.files.find(log);
  if (it == state.files.end() || !StartsWith(it->second, lines)) {
    findings->Add(cut, std::string("the log's lines are not whole ") + when);
  }
}

// A start-up's judgement: no lock-out, the passwords one of those allowed,
// the credential store whole and readable.
void ExpectStartUp(const crash::Tree& state, const Recorder& recorder, const std::set<std::string>& admins,
                   const std::set<std::string>& stores, const std::string& user, size_t cut, Findings* findings) {
  StartUp start = StartIn(state, recorder);
  if (start.error != 0) {
    findings->Add(cut, "the start-up ends with " + std::to_string(start.error));
  } else if (!admins.count(start.admin)) {
    findings->Add(cut, "the start-up reads the administrator password \"" + start.admin + "\"");
  }
  auto store = state.files.find(recorder.Path("SecStorage.ini"));
  if (stores.empty()) return;
  if (store == state.files.end()) {
    findings->Add(cut, "the credential store is gone");
  } else if (!stores.count(store->second)) {
    findings->Add(cut, "the credential store holds " + std::to_string(store->second.size()) +
                           " bytes that are neither the old store nor the new one");
  } else if (!start.storeLoads || start.user != user) {
    findings->Add(cut, "the credential store cannot be read with the machine key the state holds");
  }
}

// The runs' journal built into states, and the states judged.
struct Exploration {
  explicit Exploration(const Recorder& recorder)
      : model(recorder.Model()), events(model), start(model.Seen(0)), done(model.Seen(model.Size())) {}

  // Each distinct state judged by `judge`; every failure is reported.
  void Judge(const char* scenario,
             const std::function<void(const crash::Tree& state, size_t cut, Findings* findings)>& judge) const {
    Findings findings;
    size_t states = model.ForEachState([&](size_t cut) { return events.Phase(cut, model.Size()); },
                                       [&](const crash::Tree& state, size_t cut) {
                                         findings.NextState();
                                         judge(state, cut, &findings);
                                       });
    findings.Expect(scenario, states);
  }
  bool AtTheEnd(size_t cut) const { return cut == model.Size(); }

  crash::Model model;
  Events events;
  crash::Tree start;  // before the first run
  crash::Tree done;   // as the runs left it, nothing lost
};

// ---- Start-ups ------------------------------------------------------------------

struct StartCase {
  const char* name;
  std::function<void(Recorder&)> damage;
};

TEST(CrashStates, StartUpsGoodAndDamaged) {
  const StartCase cases[] = {
      {"start-up, both copies good", [](Recorder&) {}},
      {"start-up, main copy damaged",
       [](Recorder& r) {
         std::string bytes = ReadBytes(r.Path("SecurInf.cfg"));
         bytes[100] = static_cast<char>(bytes[100] ^ 0x5A);
         WriteBytes(r.Path("SecurInf.cfg"), bytes);
       }},
      {"start-up, backup damaged",
       [](Recorder& r) {
         std::string bytes = ReadBytes(r.Path("Securinf.bkp"));
         bytes[20] = static_cast<char>(bytes[20] ^ 0x01);
         WriteBytes(r.Path("Securinf.bkp"), bytes);
       }},
      {"start-up, main copy missing", [](Recorder& r) { fs::remove(r.Path("SecurInf.cfg")); }},
  };
  for (const StartCase& c : cases) {
    Recorder recorder;
    recorder.Channels(1);
    recorder.Security("Velmora", "Oper", "operator1", "pa55");
    c.damage(recorder);
    const std::string store = ReadBytes(recorder.Path("SecStorage.ini"));
    ASSERT_EQ(recorder.Run({Vastel()}, kCancelPassword), 0) << c.name;
    Exploration explored(recorder);
    const std::string log = recorder.Path("Logs/Korvo.log");
    explored.Judge(c.name, [&](const crash::Tree& state, size_t cut, Findings* findings) {
      ExpectStartUp(state, recorder, {"Velmora"}, {store}, "operator1", cut, findings);
      ExpectOthersKept(state, explored.start, recorder, {}, true, cut, findings);
      if (explored.AtTheEnd(cut)) ExpectLogHolds(state, log, explored.done.files.at(log), cut, "at the end", findings);
    });
    if (std::strcmp(c.name, "start-up, both copies good") == 0) {
      // Copies that are the same are left alone: nothing of the pair is
      // written at all.
      for (const crash::Op& op : explored.model.Ops()) {
        EXPECT_TRUE(op.path.find("Securinf.bkp") == std::string::npos &&
                    op.path2.find("Securinf.bkp") == std::string::npos)
            << c.name << ": the backup was written over an identical copy";
      }
    }
  }
}

TEST(CrashStates, RepairThenStart) {
  Recorder recorder;
  recorder.Channels(1);
  recorder.Security("Velmora", "Oper", "operator1", "pa55");
  std::string bytes = ReadBytes(recorder.Path("SecurInf.cfg"));
  bytes[700] = static_cast<char>(bytes[700] + 1);
  WriteBytes(recorder.Path("SecurInf.cfg"), bytes);
  const std::string store = ReadBytes(recorder.Path("SecStorage.ini"));
  ASSERT_EQ(recorder.Run({Vastel()}, kCancelPassword), 0);
  ASSERT_EQ(recorder.Run({Vastel()}, kCancelPassword), 0);
  Exploration explored(recorder);
  explored.Judge("repair, then a start-up", [&](const crash::Tree& state, size_t cut, Findings* findings) {
    ExpectStartUp(state, recorder, {"Velmora"}, {store}, "operator1", cut, findings);
    ExpectOthersKept(state, explored.start, recorder, {}, true, cut, findings);
  });
}

// ---- Purges ---------------------------------------------------------------------

void ExplorePurge(const char* name, const char* script, const std::vector<std::string>& chosen) {
  Recorder recorder;
  recorder.Channels(3);
  recorder.Security("", "", "operator1", "pa55");
  const std::string store = ReadBytes(recorder.Path("SecStorage.ini"));
  ASSERT_EQ(recorder.Run({Vastel()}, script), 0);
  Exploration explored(recorder);
  const size_t box = explored.events.successBox;
  ASSERT_NE(box, SIZE_MAX) << name << ": no success box was shown";
  const std::string log = recorder.Path("Logs/Korvo.log");
  const std::string logAtBox = explored.model.Seen(box).files.at(log);
  explored.Judge(name, [&](const crash::Tree& state, size_t cut, Findings* findings) {
    ExpectStartUp(state, recorder, {""}, {store}, "operator1", cut, findings);
    ExpectOthersKept(state, explored.start, recorder, chosen, false, cut, findings);
    if (Events::After(cut, box)) {
      for (const std::string& channel : chosen)
        ExpectChannelDone(state, explored.done, recorder, channel, cut, findings);
      ExpectLogHolds(state, log, logAtBox, cut, "after the success box", findings);
    }
    if (explored.AtTheEnd(cut)) ExpectLogHolds(state, log, explored.done.files.at(log), cut, "at the end", findings);
  });
}

TEST(CrashStates, PurgeAll) { ExplorePurge("purge of all channels", kPurgeAll, {"Ch0", "Ch1", "Ch2"}); }

TEST(CrashStates, PurgeOne) { ExplorePurge("purge of the second channel", kPurgeSecond, {"Ch1"}); }

// ---- The writer -------------------------------------------------------------------

TEST(CrashStates, WriterThenStart) {
  Recorder recorder;
  recorder.Channels(1);
  recorder.Security("Old1", "Oper", "operator1", "pa55");
  const std::string oldStore = ReadBytes(recorder.Path("SecStorage.ini"));
  ASSERT_EQ(recorder.Run({Writer(), "New2", "Oper2", "1"}), 0);
  ASSERT_EQ(recorder.Run({Vastel()}, kCancelPassword), 0);
  Exploration explored(recorder);
  const std::string newStore = explored.done.files.at(recorder.Path("SecStorage.ini"));
  ASSERT_NE(newStore, oldStore);
  explored.Judge("the writer, then a start-up", [&](const crash::Tree& state, size_t cut, Findings* findings) {
    // Once the writer has said "written", the new password stands.
    if (explored.events.AfterRun(cut, 0)) {
      ExpectStartUp(state, recorder, {"New2"}, {newStore}, "operator1", cut, findings);
    } else {
      ExpectStartUp(state, recorder, {"Old1", "New2"}, {oldStore, newStore}, "operator1", cut, findings);
    }
    ExpectOthersKept(state, explored.start, recorder, {}, true, cut, findings);
  });
}

TEST(CrashStates, WriterMakingTheMachineKey) {
  Recorder recorder;
  recorder.Channels(1);
  recorder.Security("Old1", "Oper", "operator1", "pa55");
  // A machine that has no key yet, and so no credential store.
  fs::remove_all(recorder.Path("keys"));
  fs::remove(recorder.Path("SecStorage.ini"));
  ASSERT_EQ(recorder.Run({Writer(), "New2", "Oper2", "0"}), 0);
  Exploration explored(recorder);
  ASSERT_EQ(explored.done.files.count(recorder.KeyPath()), 1u);
  const std::string newStore = explored.done.files.at(recorder.Path("SecStorage.ini"));
  explored.Judge("the writer making the machine key", [&](const crash::Tree& state, size_t cut, Findings* findings) {
    const bool written = explored.events.AfterRun(cut, 0);
    const bool stored = state.files.count(recorder.Path("SecStorage.ini")) > 0;
    // A store, once there, is whole and readable: its key is on the disk
    // before it.
    ExpectStartUp(state, recorder, written ? std::set<std::string>{"New2"} : std::set<std::string>{"Old1", "New2"},
                  written || stored ? std::set<std::string>{newStore} : std::set<std::string>{}, "", cut, findings);
    ExpectOthersKept(state, explored.start, recorder, {}, true, cut, findings);
  });
}

}  // namespace
