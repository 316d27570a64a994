/*
 * Carries AGW frames between a test and a TCP peer, from either end of the connection. Send
 * encodes a frame and writes it out, Poll feeds received bytes to the decoder and files each
 * finished frame, and WaitFor alternates searching the queue with polling. The fake server wraps
 * the connection it accepts in the same client class. A failed connect or bind shows only as an
 * empty descriptor or port 0.
 */
#include "support/agw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace dorvale::testing {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(int port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return at;
}

// Clamped at 0, because poll() takes a negative timeout as wait for ever.
int Milliseconds(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

AgwClient::AgwClient(UniqueFd socket) : fd_(std::move(socket)) {}

AgwClient::AgwClient(int port) {
  UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to = Loopback(port);
  if (s && ::connect(s.Get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) fd_ = std::move(s);
}

bool AgwClient::Send(const tnc::AgwFrame& frame) {
  std::string bytes = tnc::EncodeAgwFrame(frame);
  std::size_t done = 0;
  while (fd_ && done < bytes.size()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE could kill the
    // test process.
    ssize_t n = ::send(fd_.Get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return fd_ && done == bytes.size();
}

void AgwClient::Poll(double seconds) {
  if (!fd_ || closed_) return;
  pollfd p{fd_.Get(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return;
  char buf[8192];
  ssize_t n = ::recv(fd_.Get(), buf, sizeof buf, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    closed_ = true;
    return;
  }
  if (n < 0) return;
  decoder_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
  // One read may complete several frames or none, so the decoder is drained each time.
  while (std::optional<tnc::AgwFrame> f = decoder_.Next()) {
    queue_.push_back(*f);
    all_.push_back(std::move(*f));
  }
  // Frames decoded before the bad bytes stay queued, and WaitFor can still take them.
  if (decoder_.failed()) closed_ = true;
}

std::optional<tnc::AgwFrame> AgwClient::WaitFor(const std::function<bool(const tnc::AgwFrame&)>& ok,
                                                double seconds) {
  auto end = Clock::now() + std::chrono::microseconds(static_cast<long>(seconds * 1e6));
  // `looked` survives each poll, so no frame is tested twice. The search precedes the closed and
  // deadline checks, so frames from the last poll still count.
  for (std::size_t looked = 0;;) {
    for (; looked < queue_.size(); ++looked) {
      if (!ok(queue_[looked])) continue;
      tnc::AgwFrame found = queue_[looked];
      queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(looked) + 1);
      return found;
    }
    if (closed_ || Clock::now() >= end) return std::nullopt;
    Poll(Milliseconds(end) / 1000.0);
  }
}

FakeAgwServer::FakeAgwServer() {
  listener_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Port 0 lets the kernel choose a free port; getsockname then tells which.
  sockaddr_in at = Loopback(0);
  socklen_t size = sizeof at;
  if (!listener_ || ::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(listener_.Get(), 4) != 0 ||
      ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&at), &size) != 0)
    return;
  port_ = ntohs(at.sin_port);
}

bool FakeAgwServer::Accept(double seconds) {
  pollfd p{listener_.Get(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
  UniqueFd conn(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!conn) return false;
  // Replaces any earlier client, whose destruction comes first.
  client_.emplace(std::move(conn));
  return true;
}

}  // namespace dorvale::testing
