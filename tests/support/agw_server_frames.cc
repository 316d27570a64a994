/*
 * Builds the frames a test sends while playing the AGW server, and collects and prints those it
 * gets back. The report helpers all go through ServerFrame, while Receive drives the client's Poll
 * and then takes frames from the front of its queue. RefusingPort stands apart, holding a bound
 * socket for its lifetime.
 */
#include "support/agw_server_frames.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>

namespace dorvale::testing {

using tnc::AgwFrame;

std::string Describe(const AgwFrame& f) {
  std::string out = f.port ? std::to_string(f.port) + ":" : "";
  out += std::string(1, f.kind) + " " + f.callFrom + ">" + f.callTo;
  if (!f.data.empty()) out += " " + f.data;
  return out;
}

std::vector<std::string> Describe(const std::vector<AgwFrame>& frames) {
  std::vector<std::string> out;
  for (const AgwFrame& f : frames) out.push_back(Describe(f));
  return out;
}

std::string AgwPortText(int port, const std::string& rest) {
  return "agw:127.0.0.1:" + std::to_string(port) + rest;
}

std::vector<AgwFrame> Receive(AgwClient& c, std::size_t n, double seconds) {
  using Clock = std::chrono::steady_clock;
  auto end = Clock::now() + std::chrono::microseconds(static_cast<long>(seconds * 1e6));
  // Past the time, what has already arrived is still read.
  for (std::size_t before = static_cast<std::size_t>(-1); c.queue().size() < n && !c.closed();) {
    double left = std::chrono::duration<double>(end - Clock::now()).count();
    if (left <= 0 && c.queue().size() == before) break;
    before = c.queue().size();
    c.Poll(std::max(left, 0.0));
  }
  std::vector<AgwFrame>& q = c.queue();
  // On a timeout or close the queue may hold fewer than `n`, and those few are returned.
  std::size_t taken = std::min(n, q.size());
  std::vector<AgwFrame> frames(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(taken));
  q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(taken));
  return frames;
}

void SendRaw(AgwClient& c, const std::string& bytes) {
  ::send(c.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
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
  // The text ends in a carriage return and a NUL. The NUL is added as a one-character string
  // because appending a literal would stop before it.
  return ServerFrame('C', caller, called, "*** CONNECTED To Station " + caller + "\r" + std::string(1, '\0'));
}

AgwFrame EndedBy(const std::string& other, const std::string& ours) {
  return ServerFrame('d', other, ours,
                     "*** DISCONNECTED From Station " + other + "\r" + std::string(1, '\0'));
}

AgwFrame QueueCount(const std::string& from, const std::string& to, std::uint32_t n) {
  std::string data(4, '\0');
  // Lowest byte first: 258 becomes the bytes 2, 1, 0, 0.
  for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((n >> (8 * i)) & 0xff);
  return ServerFrame(from.empty() ? 'y' : 'Y', from, to, data);
}

RefusingPort::RefusingPort() {
  fd_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // sin_port stays 0, so bind picks a free port, read back below.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&a), &length);
  port_ = ntohs(a.sin_port);
}

}  // namespace dorvale::testing
