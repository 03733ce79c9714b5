// A private sound server for the tests of the Linux audio system and for
// lornic_bench, started in a directory of its own with the devices the
// caller names, and stopped by it. PULSE_SERVER names it for the calling
// process and for the pactl runs it makes.
//
// Two servers speak the protocol on Debian 12's machines, and either can be
// started:
//
//   PulseAudio  pulseaudio with only the modules named (no card, no saved
//               state of an earlier run);
//   PipeWire    pipewire, wireplumber (on a private session bus of its own,
//               dbus-daemon) and pipewire-pulse, the server of the protocol;
//               the modules named are loaded through pactl, and a
//               "module-null-source" (which PipeWire has not) is made as a
//               virtual source of a null sink.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class SoundServer {
 public:
  enum Kind { PulseAudio, PipeWire };

  // `modules`: module lines as `pactl load-module` takes them, or commands
  // of pactl ("set-default-source N").
  SoundServer(Kind kind, std::vector<std::string> modules);
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // The server of VELMORA_TEST_SOUND_SERVER ("pipewire"), else PulseAudio.
  static Kind FromEnvironment();
  static const char* NameOf(Kind kind);

  // True once the server answers with every device named; the error
  // otherwise.
  bool Start(std::string* error);
  void Stop();
  // Stops the process that speaks the protocol (SIGSTOP), as a server that
  // hangs, and lets it go on (SIGCONT).
  void Freeze();
  void Thaw();

  // Loads a module as the server can (a null source on PipeWire as above);
  // its index, or "" when the server refuses.
  std::string LoadModule(const std::string& line);
  void UnloadModule(const std::string& index);

  Kind kind() const { return kind_; }
  const std::string& Server() const { return server_; }

 private:
  bool Spawn(const std::string& name, const std::vector<std::string>& args, const std::vector<std::string>& env,
             std::string* error);
  bool StartPulseAudio(std::string* error);
  bool StartPipeWire(std::string* error);
  bool WaitForAnswer(std::string* error);
  std::string Log(const std::string& name) const;

  Kind kind_;
  std::vector<std::string> modules_;
  std::string dir_, server_;
  struct Process {
    std::string name;
    pid_t pid;
  };
  std::vector<Process> processes_;  // in the order started; the last speaks the protocol
};

// Runs a shell command with PULSE_SERVER as the test set it; its standard
// output, and its exit status in `status`.
std::string Shell(const std::string& command, int* status = nullptr);

// Runs pactl with these arguments, each passed as it stands (no shell);
// its standard output, and its exit status in `status`.
std::string Pactl(const std::vector<std::string>& arguments, int* status = nullptr);
