// An AGW server played by a test (or a fuzz target) on a loopback socket:
// it listens on a free port of 127.0.0.1, takes the station's connection,
// and reads and writes whole frames.
#pragma once

#include <string>
#include <vector>

#include "console/scope_guard.h"
#include "tnc/agw_frame.h"

namespace dorvale::testing {

class FakeAgwServer {
 public:
  FakeAgwServer();

  int port() const { return port_; }
  // The port text for the station: "agw:127.0.0.1:PORT" and `rest`.
  std::string Text(const std::string& rest = "") const;
  // Takes the station's connection, waiting at most `ms`; false when none came.
  bool Accept(int ms = 5000);
  // True when a connection waits to be taken within `ms`.
  bool Pending(int ms) const;

  void Send(const tnc::AgwFrame& frame);
  void SendBytes(const std::string& bytes);
  // Reads until `n` frames have come or `ms` have passed; returns them.
  std::vector<tnc::AgwFrame> Receive(std::size_t n, int ms = 5000);
  // Reads what comes within `ms`.
  std::vector<tnc::AgwFrame> ReceiveFor(int ms) { return Receive(static_cast<std::size_t>(-1), ms); }
  // The server goes away: the connection and the listener close.
  void Close();
  // Takes what the station sent without waiting (for a caller with a clock
  // of its own): every whole frame that has arrived.
  std::vector<tnc::AgwFrame> Poll() { return Receive(static_cast<std::size_t>(-1), 0); }
  bool connected() const { return static_cast<bool>(connection_); }

 private:
  UniqueFd listener_;
  UniqueFd connection_;
  int port_ = 0;
  tnc::AgwDecoder decoder_;
};

// A loopback port bound and not listening: a connection to it is refused,
// and nobody else takes the port while this lives.
class RefusingPort {
 public:
  RefusingPort();
  int port() const { return port_; }

 private:
  UniqueFd fd_;
  int port_ = 0;
};

// A frame as the server sends it.
tnc::AgwFrame ServerFrame(char kind, const std::string& from, const std::string& to,
                          const std::string& data = "", std::uint8_t port = 0);
// The server's report that `caller` connected to `called` ("*** CONNECTED To Station").
tnc::AgwFrame CalledBy(const std::string& caller, const std::string& called);
// The server's report that the link with `other` ended ("*** DISCONNECTED From Station").
tnc::AgwFrame EndedBy(const std::string& other, const std::string& ours);
// The answer to a 'Y' (or 'y' when `from` is empty) query: `n` frames wait.
tnc::AgwFrame QueueCount(const std::string& from, const std::string& to, std::uint32_t n);

}  // namespace dorvale::testing
