// Reaching a TNC's far end over TCP, shared by the ports that do (tcp: and
// agw:): looking the host up, connecting within OPn through the clock, the
// socket's options, and a connection kept over a close of its port.
//
// * OPn bounds the whole opening, the name lookup included. A literal
//   address needs no lookup; a name is looked up on a helper thread (the
//   resolver may block for many seconds) while the program sleeps through
//   the clock, so the screen stays drawn and a signal still ends the
//   program. A lookup that does not answer in time is abandoned.
// * Every address of a name is tried in turn, each with its share of what
//   is left of OPn, so that one that never answers cannot take it all.
// * TCP_NODELAY, so that a single byte (the transparent-mode escape's
//   command characters) goes at once; a small send buffer, so that writes
//   are paced by the far end much as by a device, not by megabytes of
//   socket buffer; keepalive and a user timeout, so that a connection that
//   died in silence (the far machine lost its power) is found within about
//   two minutes even when nothing is sent.
// * No answer, a refusal or an unknown name is 68 "Device unavailable",
//   with the reason first so that it survives the bottom row's width.
#pragma once

#include <sys/socket.h>

#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/scope_guard.h"
#include "link/port_spec.h"

namespace dorvale {

// One address to connect to.
struct SocketAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
};

// Where a host name leads: its addresses, or why there are none.
struct Resolution {
  int error = 0;  // an EAI_* code from getaddrinfo; 0 when `addresses` holds the answer
  std::vector<SocketAddress> addresses;
};

// Looks up a host name for a TCP port; may block, and runs on a helper
// thread. Tests give one of their own.
using Resolver = std::function<Resolution(const std::string& host, int port)>;

// Looks `host` up with getaddrinfo(), as the system resolves names.
Resolution LookUpHost(const std::string& host, int port);

// The send buffer asked of the kernel (which doubles it): about 3 s of
// traffic at 115200 bit/s can wait in the connection.
inline constexpr int kSendBufferBytes = 16384;

// Returns HOST:PORT of `p` as the operator wrote it, an IPv6 address in brackets.
std::string HostAndPort(const PortSpec& p);

// Tells connections apart by where they lead (and, for agw:, to which radio port).
std::string ConnectionIdentity(const PortSpec& p);

// Connects to the host and port of `p` within its OPn, sleeping through
// `clock`; BasicError 68 with the reason when it cannot.
UniqueFd ConnectTcp(Clock& clock, const Resolver& resolver, const PortSpec& p);

// A connection that a closed port keeps for its next open of the same place.
class StandingConnection {
 public:
  // Keeps `fd`, which leads to `identity`.
  void Keep(UniqueFd fd, std::string identity);
  // Takes the connection kept for `identity`, unless it has ended with
  // nothing left to read; one kept for another place is let go.
  UniqueFd Take(const std::string& identity);
  bool Holds() const { return static_cast<bool>(fd_); }

 private:
  UniqueFd fd_;
  std::string identity_;
};

}  // namespace dorvale
