#include "support/fake_agw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace dorvale::testing {

using tnc::AgwFrame;

namespace {

// Binds a socket to a free loopback port; returns the port.
int BindLoopback(UniqueFd& fd) {
  fd = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&a), &length);
  return ntohs(a.sin_port);
}

}  // namespace

FakeAgwServer::FakeAgwServer() {
  port_ = BindLoopback(listener_);
  ::listen(listener_.Get(), 4);
}

RefusingPort::RefusingPort() { port_ = BindLoopback(fd_); }

std::string FakeAgwServer::Text(const std::string& rest) const {
  return "agw:127.0.0.1:" + std::to_string(port_) + rest;
}

bool FakeAgwServer::Pending(int ms) const {
  pollfd p{listener_.Get(), POLLIN, 0};
  return listener_ && ::poll(&p, 1, ms) == 1;
}

bool FakeAgwServer::Accept(int ms) {
  if (!Pending(ms)) return false;
  connection_ = UniqueFd(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  decoder_ = tnc::AgwDecoder();
  return static_cast<bool>(connection_);
}

void FakeAgwServer::Send(const AgwFrame& frame) { SendBytes(tnc::EncodeAgwFrame(frame)); }

void FakeAgwServer::SendBytes(const std::string& bytes) {
  std::size_t done = 0;
  while (connection_ && done < bytes.size()) {
    ssize_t n = ::send(connection_.Get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::vector<AgwFrame> FakeAgwServer::Receive(std::size_t n, int ms) {
  std::vector<AgwFrame> frames;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    while (frames.size() < n) {
      std::optional<AgwFrame> f = decoder_.Next();
      if (!f) break;
      frames.push_back(std::move(*f));
    }
    if (frames.size() >= n || !connection_) return frames;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{connection_.Get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) return frames;
    char chunk[65536];
    ssize_t got = ::recv(connection_.Get(), chunk, sizeof chunk, 0);
    if (got <= 0) return frames;
    decoder_.Feed(std::string_view(chunk, static_cast<std::size_t>(got)));
  }
}

void FakeAgwServer::Close() {
  connection_.Reset();
  listener_.Reset();
}

AgwFrame ServerFrame(char kind, const std::string& from, const std::string& to, const std::string& data,
                     std::uint8_t port) {
  AgwFrame f;
  f.kind = kind;
  f.port = port;
  f.callFrom = from;
  f.callTo = to;
  f.data = data;
  return f;
}

AgwFrame CalledBy(const std::string& caller, const std::string& called) {
  return ServerFrame('C', caller, called, "*** CONNECTED To Station " + caller + "\r" + std::string(1, '\0'));
}

AgwFrame EndedBy(const std::string& other, const std::string& ours) {
  return ServerFrame('d', other, ours, "*** DISCONNECTED From Station " + other + "\r" + std::string(1, '\0'));
}

AgwFrame QueueCount(const std::string& from, const std::string& to, std::uint32_t n) {
  std::string data(4, '\0');
  for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((n >> (8 * i)) & 0xff);
  return ServerFrame(from.empty() ? 'y' : 'Y', from, to, data);
}

}  // namespace dorvale::testing
