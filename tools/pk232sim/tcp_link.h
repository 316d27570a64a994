// The serial port served on a TCP port, raw, as a network serial server
// (ser2net's raw mode, socat TCP-LISTEN) serves one: no Telnet or RFC 2217
// negotiation, the bytes as they are.
//
// One station connection at a time: while one is open, a second waits in
// the listen queue and is taken when the first is closed. What the TNC
// says while no station is connected waits for the next connection; what
// was already written to a connection the station closes without reading
// is lost with it, as on a real network.
//
// A hangup closes the connection and stops listening, so the station's
// reads give end of file (or ECONNRESET) and a new connection is refused;
// Restore() listens again on the same port.
#pragma once

#include <functional>
#include <string>

#include "pk232sim/net.h"
#include "pk232sim/station_link.h"

namespace pk232sim {

class TcpLink : public StationLink {
 public:
  // `note` tells the user of connections that come and go.
  explicit TcpLink(std::function<void(const std::string&)> note) : note_(std::move(note)) {}

  // Listens on `at` (port 0: any free port). False with `error`.
  bool Open(const Endpoint& at, std::string* error);
  // The address and port really listened on.
  const Endpoint& bound() const { return bound_; }
  bool connected() const { return static_cast<bool>(conn_); }

  std::string Where() const override;
  void Watch(std::vector<pollfd>& fds, bool reading) const override;
  bool Read(std::string* chunk, std::string* error) override;
  bool Flush(Time now, const ChunkWritten& written, std::string* error) override;
  bool Drained(Time now) const override;
  void Hangup() override;
  bool Restore(std::string* error) override;
  bool hungUp() const override { return !listener_; }

 private:
  void Drop(const std::string& why);

  std::function<void(const std::string&)> note_;
  Endpoint bound_;
  UniqueFd listener_;
  UniqueFd conn_;
};

}  // namespace pk232sim
