// A private PulseAudio daemon for the tests of the Linux audio system:
// started on a socket of its own in a directory of its own, with the
// modules the test names, and stopped by the test. PULSE_SERVER names it
// for the test process and for the pactl runs it makes.
#pragma once

#include <string>
#include <vector>

class PulseDaemon {
 public:
  // `modules`: module lines as `pactl load-module` takes them, or commands
  // of the daemon's start-up script ("set-default-source N").
  explicit PulseDaemon(std::vector<std::string> modules);
  ~PulseDaemon();
  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  // True once the daemon answers; the error otherwise.
  bool Start(std::string* error);
  void Stop();
  const std::string& Server() const { return server_; }

 private:
  std::vector<std::string> modules_;
  std::string dir_, server_;
  int pid_ = -1;
};

// Runs a shell command with PULSE_SERVER as the test set it; its standard
// output, and its exit status in `status`.
std::string Shell(const std::string& command, int* status = nullptr);
