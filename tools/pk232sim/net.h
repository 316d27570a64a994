// TCP on the simulator's side: where to listen or connect, and the few
// socket calls it needs, all non-blocking.
//
// An endpoint is written "PORT" (on 127.0.0.1), "HOST:PORT" or
// "[IPV6]:PORT"; HOST may be a name, resolved once when the socket is made.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/scope_guard.h"

namespace pk232sim {

using dorvale::UniqueFd;

struct Endpoint {
  std::string host = "127.0.0.1";
  int port = 0;  // 0 when listening: any free port

  // Returns "HOST:PORT", with brackets around an IPv6 address.
  std::string Describe() const;
};

// Reads an endpoint; nullopt with `error` when it is malformed. A port of 0
// is only accepted when `anyPort` (a listener that picks a free one).
std::optional<Endpoint> ParseEndpoint(std::string_view text, bool anyPort, std::string* error);

// Listens on `at`; `port` gets the port really bound. Invalid with `error`.
UniqueFd ListenOn(const Endpoint& at, int* port, std::string* error);
// Takes one waiting connection, non-blocking; invalid when none waits.
UniqueFd AcceptWaiting(int listener);
// Starts connecting to `to`; the socket becomes writable when the attempt
// is over (ConnectError then says how it went). Invalid with `error`.
UniqueFd StartConnect(const Endpoint& to, std::string* error);
// Returns 0 when the connection was made, otherwise its errno.
int ConnectError(int fd);
// Bytes written to a socket that the other end has not acknowledged.
std::size_t Unacknowledged(int fd);

// Writes the port number and a line end to `path`, replacing it whole so a
// reader never sees half a number. False with `error`.
bool WritePortFile(const std::string& path, int port, std::string* error);

}  // namespace pk232sim
