// Reaching the AGW server and carrying bytes to and from it.
#include "pk232sim/agw_link.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace pk232sim {
namespace {

constexpr int kConnectTimeMs = 10000;
constexpr std::size_t kReadChunk = 65536;

}  // namespace

bool AgwLink::Connect(const Endpoint& to, std::string* error) {
  where_ = to;
  conn_ = StartConnect(to, error);
  if (!conn_) return false;
  pollfd p{conn_.Get(), POLLOUT, 0};
  int err = poll(&p, 1, kConnectTimeMs) == 1 ? ConnectError(conn_.Get()) : ETIMEDOUT;
  if (err == 0) return true;
  *error = "cannot reach the AGW server at " + to.Describe() + ": " + std::strerror(err);
  conn_.Reset();
  return false;
}

void AgwLink::Watch(std::vector<pollfd>& fds) const {
  fds.push_back({conn_.Get(), static_cast<short>(POLLIN | (out_.Empty() ? 0 : POLLOUT)), 0});
}

bool AgwLink::Read(std::string* bytes, std::string* error) {
  bytes->clear();
  char buf[kReadChunk];
  ssize_t n = recv(conn_.Get(), buf, sizeof buf, MSG_DONTWAIT);
  if (n > 0) bytes->assign(buf, static_cast<std::size_t>(n));
  if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))) return true;
  *error = "the AGW server at " + where_.Describe() +
           (n == 0 ? " closed the connection" : std::string(": ") + std::strerror(errno));
  return false;
}

bool AgwLink::Send(std::string_view bytes, std::string* error) {
  out_.Append(bytes);
  int failure = out_.WriteTo(conn_.Get(), OutputQueue::Kind::kSocket, [](std::string_view) {});
  if (failure == 0) return true;
  *error = "the AGW server at " + where_.Describe() + ": " + std::strerror(failure);
  return false;
}

}  // namespace pk232sim
