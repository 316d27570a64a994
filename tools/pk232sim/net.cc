// Socket set-up for the station's TCP port and the peer link.
#include "pk232sim/net.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace pk232sim {
namespace {

// Returns "what: reason" for the last failed call.
std::string Failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// Reads a port number from 0 to 65535.
std::optional<int> ParsePort(std::string_view text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != text.npos)
    return std::nullopt;
  int port = std::atoi(std::string(text).c_str());
  if (port > 65535) return std::nullopt;
  return port;
}

struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

// Resolves an endpoint to its socket addresses.
AddrList Resolve(const Endpoint& e, bool passive, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  addrinfo* list = nullptr;
  int rc = getaddrinfo(e.host.c_str(), std::to_string(e.port).c_str(), &hints, &list);
  if (rc != 0) {
    *error = "cannot resolve " + e.host + ": " + gai_strerror(rc);
    return nullptr;
  }
  return AddrList(list);
}

// Makes a non-blocking stream socket for an address.
UniqueFd SocketFor(const addrinfo& a) {
  return UniqueFd(socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol));
}

// Sends small writes at once, as a serial line would.
void NoDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Returns the port a socket is bound to.
int BoundPort(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

}  // namespace

std::string Endpoint::Describe() const {
  bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<Endpoint> ParseEndpoint(std::string_view text, bool anyPort, std::string* error) {
  Endpoint e;
  std::string_view portText = text;
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
    if (close == text.npos || close + 1 >= text.size() || text[close + 1] != ':') {
      *error = "expected [ADDRESS]:PORT";
      return std::nullopt;
    }
    e.host = std::string(text.substr(1, close - 1));
    portText = text.substr(close + 2);
  } else if (std::size_t colon = text.find(':'); colon != text.npos) {
    if (text.find(':', colon + 1) != text.npos) {
      *error = "an IPv6 address goes in brackets: [ADDRESS]:PORT";
      return std::nullopt;
    }
    e.host = std::string(text.substr(0, colon));
    portText = text.substr(colon + 1);
  }
  std::optional<int> port = ParsePort(portText);
  if (e.host.empty() || !port || (*port == 0 && !anyPort)) {
    *error = anyPort ? "expected PORT, HOST:PORT or [ADDRESS]:PORT (port 0 to 65535)"
                     : "expected HOST:PORT or [ADDRESS]:PORT (port 1 to 65535)";
    return std::nullopt;
  }
  e.port = *port;
  return e;
}

UniqueFd ListenOn(const Endpoint& at, int* port, std::string* error) {
  AddrList list = Resolve(at, true, error);
  if (!list) return UniqueFd();
  for (addrinfo* a = list.get(); a; a = a->ai_next) {
    UniqueFd fd = SocketFor(*a);
    int on = 1;
    // A restore after a hangup binds the same port again at once.
    if (fd) setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (!fd || bind(fd.Get(), a->ai_addr, a->ai_addrlen) != 0 || listen(fd.Get(), 4) != 0) {
      *error = Failure("listening on " + at.Describe());
      continue;
    }
    *port = BoundPort(fd.Get());
    return fd;
  }
  return UniqueFd();
}

UniqueFd AcceptWaiting(int listener) {
  UniqueFd fd(accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (fd) NoDelay(fd.Get());
  return fd;
}

UniqueFd StartConnect(const Endpoint& to, std::string* error) {
  AddrList list = Resolve(to, false, error);
  if (!list) return UniqueFd();
  UniqueFd fd = SocketFor(*list);
  if (!fd) {
    *error = Failure("socket");
    return fd;
  }
  NoDelay(fd.Get());
  if (connect(fd.Get(), list->ai_addr, list->ai_addrlen) != 0 && errno != EINPROGRESS) {
    *error = Failure("connecting to " + to.Describe());
    return UniqueFd();
  }
  return fd;
}

int ConnectError(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

std::size_t Unacknowledged(int fd) {
  int n = 0;
  if (ioctl(fd, SIOCOUTQ, &n) != 0 || n < 0) return 0;
  return static_cast<std::size_t>(n);
}

bool WritePortFile(const std::string& path, int port, std::string* error) {
  std::string temp = path + ".tmp" + std::to_string(getpid());
  std::string text = std::to_string(port) + "\n";
  UniqueFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  bool ok = fd && write(fd.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  fd.Reset();
  if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
  *error = Failure("writing " + path);
  unlink(temp.c_str());
  return false;
}

}  // namespace pk232sim
