// A proxy on the sound server's native protocol socket, for the tests of
// what the library does when the server is slow or keeps quiet. Clients
// connect to the proxy's own socket (Address(), for PULSE_SERVER); each
// connection is passed on to the server and its bytes forwarded both ways,
// the descriptors a packet carries included.
//
// The proxy reads the packets a client sends (a 20-byte descriptor: length,
// channel, offset, flags; a command packet on channel 0xFFFFFFFF starts with
// its command number) and, on the test's word:
//
//   - holds back what the server sends to a client, from a given command of
//     the client on (the server still does what it is asked: only its
//     answers stay away), and lets it go on later; or the answer to that
//     command alone (matched by its tag); or holds back what the client
//     sends, from that command on, as a server that stopped reading;
//   - with a hold, drops what the client sends after that command, or cuts
//     the connection when the client sends anything more;
//   - delays every packet from the server by a fixed time (a slow server);
//   - closes every connection, or refuses new ones.
//
// Command numbers are the protocol's; a test learns the one it needs by
// watching a pactl run through the proxy (Commands()).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ProtocolProxy {
 public:
  // `server`: the server's address, "unix:PATH".
  explicit ProtocolProxy(const std::string& server);
  ~ProtocolProxy();
  ProtocolProxy(const ProtocolProxy&) = delete;
  ProtocolProxy& operator=(const ProtocolProxy&) = delete;

  bool Start(std::string* error);
  // "unix:PATH" of the proxy's own socket.
  const std::string& Address() const { return address_; }

  enum class After {
    Hold,             // hold the server's answers until Release()
    HoldUntilRepeat,  // ... until the client sends the same command again (that one goes on)
    HoldAndDrop,      // ... and drop what the client sends meanwhile
    HoldAndCut,       // ... and close the connection when the client sends anything more
    HoldAndCutAtRepeat,  // ... and close it when the client sends the same command again (that one is lost)
    HoldRequests,     // hold what the client sends, that command included, until Release(): a
                      // server that stopped before it read the command
    HoldAnswer,       // hold the server's answer to that command alone until Release(); the
                      // others go on (PipeWire's server answers a change late, and reads
                      // meanwhile)
  };
  // From the `occurrence`-th packet of `command` sent by any client on
  // (that packet still reaches the server).
  void HoldAfterCommand(uint32_t command, int occurrence, After after);
  // On every connection, from its client's `count`-th command on (0: from
  // the start: the server seems to accept connections and never answer).
  void HoldAfterCommands(int count);
  // Whether a hold has begun since the last Release(); waits for it at
  // most `most`.
  bool WaitForHold(std::chrono::milliseconds most);
  // What was held goes on, and the proxy forwards as usual again. Returns
  // once the held packets are sent on.
  void Release();
  // Every packet from the server reaches its client this much later.
  void Delay(std::chrono::milliseconds delay);
  // Closes every connection; with `refuse`, new ones are closed at once.
  void Cut(bool refuse = false);
  void Refuse(bool refuse);

  // The commands clients sent, each connection's in order, and how many
  // connections were made.
  std::vector<std::vector<uint32_t>> Commands();
  // Forgets the commands seen (the counts of HoldAfterCommand included).
  void ForgetCommands();

 private:
  struct Link;
  void Loop();
  void Accept();
  bool FromClient(Link& link);
  bool FromServer(Link& link);
  void Flush(Link& link, bool all);
  void Close(Link& link);
  void Wake();
  void WaitForLoop(const bool& flag);

  std::string server_, dir_, address_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable held_;
  bool stop_ = false;
  bool refuse_ = false;
  bool cutAll_ = false;
  bool releaseAll_ = false;
  std::chrono::milliseconds delay_{0};
  // The hold asked for.
  uint32_t holdCommand_ = 0;
  int holdOccurrence_ = 0;  // 0: none by command
  int seenOccurrences_ = 0;
  After holdAfter_ = After::Hold;
  int holdAfterCount_ = -1;  // -1: none by count
  bool holding_ = false;     // a hold has begun
  std::vector<std::unique_ptr<Link>> links_;
  std::vector<std::vector<uint32_t>> commands_;
};
