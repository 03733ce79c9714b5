#include "protocol_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>

namespace {

using Clock = std::chrono::steady_clock;

const size_t kDescriptor = 20;          // length, channel, offset (2), flags
const uint32_t kCommandChannel = ~0u;   // packets that carry a command
const size_t kMostDescriptors = 16;     // passed with one read

uint32_t BigEndian(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Reads what is there, with the descriptors that came along. 0 at the end
// of the stream, -1 on an error.
ssize_t Receive(int fd, std::string* bytes, std::vector<int>* fds) {
  char buffer[65536];
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostDescriptors)];
  iovec io = {buffer, sizeof buffer};
  msghdr message = {};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
  if (n <= 0) return n;
  bytes->append(buffer, static_cast<size_t>(n));
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    const int* passed = reinterpret_cast<const int*>(CMSG_DATA(c));
    fds->insert(fds->end(), passed, passed + count);
  }
  return n;
}

// Sends all of `bytes`, the descriptors with the first part; false when
// the other end is gone. The proxy's copies of the descriptors are closed.
bool Send(int fd, const std::string& bytes, std::vector<int>* fds) {
  size_t sent = 0;
  bool ok = true;
  while (ok && sent < bytes.size()) {
    iovec io = {const_cast<char*>(bytes.data() + sent), bytes.size() - sent};
    msghdr message = {};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostDescriptors)];
    if (!fds->empty() && fds->size() <= kMostDescriptors) {
      message.msg_control = control;
      message.msg_controllen = CMSG_SPACE(sizeof(int) * fds->size());
      cmsghdr* c = CMSG_FIRSTHDR(&message);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int) * fds->size());
      std::memcpy(CMSG_DATA(c), fds->data(), sizeof(int) * fds->size());
    }
    ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    if (n > 0) sent += static_cast<size_t>(n);
    for (int passed : *fds) close(passed);
    fds->clear();
  }
  return ok;
}

int ConnectTo(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

}  // namespace

struct ProtocolProxy::Link {
  int client = -1, server = -1;
  size_t number = 0;  // its place in commands_
  int count = 0;      // commands its client sent
  std::string fromClient;
  std::vector<int> clientFds;
  struct Chunk {
    Clock::time_point due;
    std::string bytes;
    std::vector<int> fds;
  };
  std::deque<Chunk> toClient;
  std::deque<std::string> toServer;  // held requests
  std::string fromServer;            // bytes not yet a whole packet
  std::vector<int> serverFds;
  bool answerHeld = false;           // the answer to the request tagged heldTag
  uint32_t heldTag = 0;
  std::deque<Chunk> heldAnswers;
  bool held = false;
  After after = After::Hold;
  uint32_t heldCommand = 0;
};

ProtocolProxy::ProtocolProxy(const std::string& server) : server_(server.substr(server.find(':') + 1)) {}

ProtocolProxy::~ProtocolProxy() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  Wake();
  if (thread_.joinable()) thread_.join();
  for (auto& link : links_) Close(*link);
  if (listener_ >= 0) close(listener_);
  for (int fd : wake_) {
    if (fd >= 0) close(fd);
  }
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

bool ProtocolProxy::Start(std::string* error) {
  char pattern[] = "/tmp/lornic-proxy.XXXXXX";
  if (!mkdtemp(pattern)) {
    *error = "no directory for the proxy";
    return false;
  }
  dir_ = pattern;
  std::string path = dir_ + "/native";
  address_ = "unix:" + path;
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 64) != 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = "the proxy's socket cannot be made";
    return false;
  }
  thread_ = std::thread(&ProtocolProxy::Loop, this);
  return true;
}

void ProtocolProxy::Wake() {
  char byte = 1;
  if (wake_[1] >= 0) (void)!write(wake_[1], &byte, 1);
}

void ProtocolProxy::HoldAfterCommand(uint32_t command, int occurrence, After after) {
  std::lock_guard<std::mutex> lock(mutex_);
  holdCommand_ = command;
  holdOccurrence_ = occurrence;
  seenOccurrences_ = 0;
  holdAfter_ = after;
}

void ProtocolProxy::HoldAfterCommands(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  holdAfterCount_ = count;
}

bool ProtocolProxy::WaitForHold(std::chrono::milliseconds most) {
  std::unique_lock<std::mutex> lock(mutex_);
  return held_.wait_for(lock, most, [&] { return holding_; });
}

void ProtocolProxy::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    holdOccurrence_ = 0;
    holdAfterCount_ = -1;
    holding_ = false;
    releaseAll_ = true;
  }
  Wake();
  WaitForLoop(releaseAll_);
}

// Until the loop has done what `flag` asks: it clears the flag and does it
// in one turn under the lock.
void ProtocolProxy::WaitForLoop(const bool& flag) {
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!flag) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void ProtocolProxy::Delay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  delay_ = delay;
}

void ProtocolProxy::Cut(bool refuse) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cutAll_ = true;
    refuse_ = refuse;
  }
  Wake();
  WaitForLoop(cutAll_);
}

void ProtocolProxy::Refuse(bool refuse) {
  std::lock_guard<std::mutex> lock(mutex_);
  refuse_ = refuse;
}

std::vector<std::vector<uint32_t>> ProtocolProxy::Commands() {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

void ProtocolProxy::ForgetCommands() {
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.clear();
  seenOccurrences_ = 0;
  for (auto& link : links_) {
    link->number = commands_.size();
    commands_.emplace_back();
  }
}

void ProtocolProxy::Close(Link& link) {
  if (link.client >= 0) close(link.client);
  if (link.server >= 0) close(link.server);
  link.client = link.server = -1;
  for (int fd : link.clientFds) close(fd);
  link.clientFds.clear();
  for (auto* chunks : {&link.toClient, &link.heldAnswers}) {
    for (auto& chunk : *chunks) {
      for (int fd : chunk.fds) close(fd);
    }
    chunks->clear();
  }
  for (int fd : link.serverFds) close(fd);
  link.serverFds.clear();
}

void ProtocolProxy::Accept() {
  int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  if (refuse_) {
    close(client);
    return;
  }
  int server = ConnectTo(server_);
  if (server < 0) {
    close(client);
    return;
  }
  auto link = std::make_unique<Link>();
  link->client = client;
  link->server = server;
  link->number = commands_.size();
  commands_.emplace_back();
  if (holdAfterCount_ == 0) {
    link->held = true;
    holding_ = true;
    held_.notify_all();
  }
  links_.push_back(std::move(link));
}

bool ProtocolProxy::FromClient(Link& link) {
  ssize_t n = Receive(link.client, &link.fromClient, &link.clientFds);
  if (n <= 0) return false;
  while (link.fromClient.size() >= kDescriptor) {
    auto* head = reinterpret_cast<const unsigned char*>(link.fromClient.data());
    size_t whole = kDescriptor + BigEndian(head);
    if (link.fromClient.size() < whole) break;
    std::string packet = link.fromClient.substr(0, whole);
    link.fromClient.erase(0, whole);
    bool command = BigEndian(head + 4) == kCommandChannel && whole >= kDescriptor + 5 && packet[kDescriptor] == 'L';
    uint32_t number = command ? BigEndian(reinterpret_cast<const unsigned char*>(packet.data()) + kDescriptor + 1) : 0;
    if (command) {
      commands_[link.number].push_back(number);
      ++link.count;
    }
    if (link.held && link.after == After::HoldAndCut) return false;
    if (link.held && link.after == After::HoldAndCutAtRepeat && command && number == link.heldCommand) return false;
    if (command && holdOccurrence_ > 0 && holdAfter_ == After::HoldAnswer && number == holdCommand_ &&
        !link.answerHeld && whole >= kDescriptor + 10 && packet[kDescriptor + 5] == 'L' &&
        ++seenOccurrences_ == holdOccurrence_) {
      link.answerHeld = true;
      link.heldTag = BigEndian(reinterpret_cast<const unsigned char*>(packet.data()) + kDescriptor + 6);
      holding_ = true;
      held_.notify_all();
    }
    bool startsHold = !link.held && command && holdOccurrence_ > 0 && holdAfter_ == After::HoldRequests &&
                      number == holdCommand_ && seenOccurrences_ + 1 == holdOccurrence_;
    if (startsHold) {
      ++seenOccurrences_;
      link.held = true;
      link.after = After::HoldRequests;
      link.heldCommand = number;
      holding_ = true;
      held_.notify_all();
    }
    if (link.held && link.after == After::HoldRequests) {
      // Descriptors passed with a held request are not kept.
      for (int fd : link.clientFds) close(fd);
      link.clientFds.clear();
      link.toServer.push_back(std::move(packet));
      continue;
    }
    if (link.held && link.after == After::HoldAndDrop) {
      for (int fd : link.clientFds) close(fd);
      link.clientFds.clear();
      continue;
    }
    if (!Send(link.server, packet, &link.clientFds)) return false;
    if (link.held && link.after == After::HoldUntilRepeat && command && number == link.heldCommand) {
      link.held = false;
    }
    if (link.held || !command) continue;
    bool byCommand = holdOccurrence_ > 0 && holdAfter_ != After::HoldAnswer && number == holdCommand_ &&
                     ++seenOccurrences_ == holdOccurrence_;
    bool byCount = holdAfterCount_ > 0 && link.count == holdAfterCount_;
    if (byCommand || byCount) {
      link.held = true;
      link.after = byCommand ? holdAfter_ : After::Hold;
      link.heldCommand = number;
      holding_ = true;
      held_.notify_all();
    }
  }
  return true;
}

bool ProtocolProxy::FromServer(Link& link) {
  ssize_t n = Receive(link.server, &link.fromServer, &link.serverFds);
  if (n <= 0) return false;
  if (link.client < 0) {
    for (int fd : link.serverFds) close(fd);
    link.serverFds.clear();
    link.fromServer.clear();
    return true;
  }
  // Packet by packet, so that one answer can be told from the others.
  while (link.fromServer.size() >= kDescriptor) {
    auto* head = reinterpret_cast<const unsigned char*>(link.fromServer.data());
    size_t whole = kDescriptor + BigEndian(head);
    if (link.fromServer.size() < whole) break;
    Link::Chunk chunk;
    chunk.bytes = link.fromServer.substr(0, whole);
    chunk.fds.swap(link.serverFds);
    chunk.due = Clock::now() + delay_;
    link.fromServer.erase(0, whole);
    const auto* bytes = reinterpret_cast<const unsigned char*>(chunk.bytes.data());
    bool answer = BigEndian(head + 4) == kCommandChannel && whole >= kDescriptor + 10 &&
                  bytes[kDescriptor + 5] == 'L' && BigEndian(bytes + kDescriptor + 6) == link.heldTag;
    if (link.answerHeld && answer) {
      link.heldAnswers.push_back(std::move(chunk));
    } else {
      link.toClient.push_back(std::move(chunk));
    }
  }
  return true;
}

void ProtocolProxy::Flush(Link& link, bool all) {
  if (link.held && link.after == After::HoldRequests) return;
  std::vector<int> none;
  while (!link.toServer.empty()) {
    if (!Send(link.server, link.toServer.front(), &none)) {
      Close(link);
      return;
    }
    link.toServer.pop_front();
  }
  if (link.held || link.client < 0) return;
  Clock::time_point now = Clock::now();
  while (!link.toClient.empty() && (all || link.toClient.front().due <= now)) {
    Link::Chunk& chunk = link.toClient.front();
    if (!Send(link.client, chunk.bytes, &chunk.fds)) {
      Close(link);
      return;
    }
    link.toClient.pop_front();
  }
}

void ProtocolProxy::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    if (cutAll_) {
      for (auto& link : links_) Close(*link);
      cutAll_ = false;
    }
    if (releaseAll_) {
      for (auto& link : links_) {
        link->held = false;
        link->answerHeld = false;
        for (auto& chunk : link->heldAnswers) link->toClient.push_back(std::move(chunk));
        link->heldAnswers.clear();
      }
      releaseAll_ = false;
    }
    // A client that went away after a request was held: the server gets
    // what it sent all the same, then the end of the connection.
    for (auto& link : links_) {
      if (link->client < 0 && link->server >= 0 && !link->held) {
        Flush(*link, true);
        Close(*link);
      }
    }
    for (auto& link : links_) {
      if (link->server >= 0) Flush(*link, false);
    }
    links_.erase(std::remove_if(links_.begin(), links_.end(),
                                [](const auto& l) { return l->client < 0 && l->server < 0; }),
                 links_.end());

    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    Clock::time_point next = Clock::now() + std::chrono::seconds(1);
    for (auto& link : links_) {
      fds.push_back({link->client, POLLIN, 0});
      fds.push_back({link->server, POLLIN, 0});
      if (!link->held && !link->toClient.empty()) next = std::min(next, link->toClient.front().due);
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
    lock.unlock();
    poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(0, wait) + 1));
    lock.lock();
    if (fds[0].revents) {
      char drain[64];
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    if (fds[1].revents & POLLIN) Accept();
    for (size_t i = 0; i + 2 < fds.size() && i / 2 < links_.size(); i += 2) {
      Link& link = *links_[i / 2];
      if (link.client >= 0 && fds[i + 2].revents && !FromClient(link)) {
        if (link.held && link.after == After::HoldRequests) {
          // The client is gone, but what it sent still reaches the server
          // once the hold ends, as a stopped server still reads it.
          close(link.client);
          link.client = -1;
        } else {
          Close(link);
        }
      }
      if (link.server >= 0 && fds[i + 3].revents && !FromServer(link)) Close(link);
    }
  }
}
