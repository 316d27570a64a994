// One station at a time on a listening socket.
#include "pk232sim/tcp_link.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace pk232sim {
namespace {

constexpr std::size_t kReadChunk = 4096;

}  // namespace

bool TcpLink::Open(const Endpoint& at, std::string* error) {
  bound_ = at;
  listener_ = ListenOn(at, &bound_.port, error);
  return static_cast<bool>(listener_);
}

std::string TcpLink::Where() const { return "serial port listening at tcp:" + bound_.Describe(); }

void TcpLink::Watch(std::vector<pollfd>& fds, bool reading) const {
  // A stalled TNC takes no new station either: it waits in the listen queue.
  fds.push_back({reading && !conn_ ? listener_.Get() : -1, POLLIN, 0});
  short events = static_cast<short>((reading ? POLLIN : 0) | (HasQueued() ? POLLOUT : 0));
  fds.push_back({events != 0 ? conn_.Get() : -1, events, 0});
}

bool TcpLink::Read(std::string* chunk, std::string* /*error*/) {
  chunk->clear();
  if (!conn_ && listener_) {
    conn_ = AcceptWaiting(listener_.Get());
    if (conn_) note_("station connected at tcp:" + bound_.Describe());
  }
  if (!conn_) return true;
  char buf[kReadChunk];
  ssize_t n = recv(conn_.Get(), buf, sizeof buf, 0);
  if (n > 0) chunk->assign(buf, static_cast<std::size_t>(n));
  if (n == 0) Drop("the station closed its connection");
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
    Drop(std::string("the station's connection failed: ") + std::strerror(errno));
  return true;
}

bool TcpLink::Flush(Time /*now*/, const ChunkWritten& written, std::string* /*error*/) {
  if (!conn_) return true;
  int failure = out_.WriteTo(conn_.Get(), OutputQueue::Kind::kSocket, written);
  if (failure != 0) Drop(std::string("the station's connection failed: ") + std::strerror(failure));
  return true;
}

bool TcpLink::Drained(Time /*now*/) const {
  return !conn_ || (!HasQueued() && Unacknowledged(conn_.Get()) == 0);
}

void TcpLink::Hangup() {
  // The listener first: a station that sees its connection end and calls
  // again at once must be refused, not queued on a listener about to go.
  listener_.Reset();
  conn_.Reset();
}

bool TcpLink::Restore(std::string* error) {
  if (listener_) return true;
  int port = 0;
  listener_ = ListenOn(bound_, &port, error);
  return static_cast<bool>(listener_);
}

// Forgets the connection; the next one is taken when it comes.
void TcpLink::Drop(const std::string& why) {
  conn_.Reset();
  note_(why);
}

}  // namespace pk232sim
