// Keeping the connection to the other simulator.
#include "pk232sim/peer_link.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace pk232sim {
namespace {

constexpr Time kRetry = std::chrono::milliseconds(250);
constexpr std::size_t kReadChunk = 65536;

}  // namespace

bool PeerLink::Listen(const Endpoint& at, std::string* error) {
  where_ = at;
  listener_ = ListenOn(at, &where_.port, error);
  return static_cast<bool>(listener_);
}

void PeerLink::Connect(const Endpoint& to, Time now) {
  where_ = to;
  connector_ = true;
  retryAt_ = now;
}

void PeerLink::Watch(std::vector<pollfd>& fds) const {
  fds.push_back({conn_ ? -1 : listener_.Get(), POLLIN, 0});
  short events = connecting_ ? POLLOUT : static_cast<short>(POLLIN | (out_.Empty() ? 0 : POLLOUT));
  fds.push_back({conn_.Get(), events, 0});
}

Time PeerLink::NextDeadline() const { return connector_ && !conn_ ? retryAt_ : kNever; }

void PeerLink::Service(Time now) {
  if (!conn_ && listener_) Accept();
  if (!conn_ && connector_ && now >= retryAt_) Attempt(now);
  if (connecting_ && !Connecting(now)) return;
  if (!conn_ || connecting_) return;
  ReadFrames();
  if (!conn_) Drop("", now);
}

void PeerLink::Flush(Time now) {
  if (!conn_ || connecting_) return;
  if (int failure = out_.WriteTo(conn_.Get(), OutputQueue::Kind::kSocket, [](std::string_view) {}))
    Drop(std::string("the peer link failed: ") + std::strerror(failure), now);
}

void PeerLink::Send(const Frame& frame) {
  if (ready_) out_.Append(EncodeFrame(frame));
}

// Takes the peer that is waiting to connect, if any.
void PeerLink::Accept() {
  conn_ = AcceptWaiting(listener_.Get());
  if (conn_) Opened();
}

// Starts one connection attempt.
void PeerLink::Attempt(Time now) {
  std::string error;
  conn_ = StartConnect(where_, &error);
  if (!conn_) return Drop(error, now);
  connecting_ = true;
}

// Looks whether the attempt is over; false while it is still going on or
// when it failed.
bool PeerLink::Connecting(Time now) {
  pollfd p{conn_.Get(), POLLOUT, 0};
  if (poll(&p, 1, 0) == 0) return false;
  connecting_ = false;
  if (int err = ConnectError(conn_.Get())) {
    Drop("the peer at " + where_.Describe() + " is not there yet (" + std::strerror(err) + "); trying again",
         now);
    return false;
  }
  Opened();
  return true;
}

// Greets a new connection.
void PeerLink::Opened() {
  reader_ = FrameReader();
  out_.Clear();
  out_.Append(EncodeFrame({FrameType::kHello, std::string(kPeerHello)}));
}

// Reads what the peer sent and hands on each whole frame.
void PeerLink::ReadFrames() {
  char buf[kReadChunk];
  ssize_t n = recv(conn_.Get(), buf, sizeof buf, 0);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    conn_.Reset();
    return;
  }
  reader_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
  std::string error;
  while (conn_) {
    std::optional<Frame> frame = reader_.Next(&error);
    if (!frame) break;
    Take(*frame);
  }
  if (!error.empty()) {
    hooks_.note(error);
    conn_.Reset();
  }
}

// Acts on one frame: the hello, or news for the bridge.
void PeerLink::Take(const Frame& frame) {
  if (ready_) return hooks_.received(frame);
  if (frame.type != FrameType::kHello || frame.payload != kPeerHello) {
    hooks_.note("not a pk232sim peer (no hello)");
    conn_.Reset();
    return;
  }
  ready_ = true;
  waitingNoted_ = false;
  hooks_.note(connector_ ? "linked to the peer simulator at " + where_.Describe()
                         : "a peer simulator linked at " + where_.Describe());
  hooks_.up();
}

// Forgets the connection, says why (once while it stays away), and plans
// the next attempt.
void PeerLink::Drop(const std::string& why, Time now) {
  bool wasUp = ready_;
  conn_.Reset();
  connecting_ = ready_ = false;
  out_.Clear();
  if (wasUp)
    hooks_.note("the peer link is lost" + (why.empty() ? "" : ": " + why));
  else if (!why.empty() && !waitingNoted_)
    hooks_.note(why);
  waitingNoted_ = waitingNoted_ || !wasUp;
  if (connector_) retryAt_ = now + kRetry;
  if (wasUp) hooks_.down();
}

}  // namespace pk232sim
