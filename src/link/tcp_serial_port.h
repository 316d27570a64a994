// The serial port to the TNC over a TCP connection, for a TNC that another
// machine serves raw (ser2net's raw mode, socat TCP-LISTEN, a terminal
// server): a DescriptorPort whose device is a connected socket. No Telnet or
// RFC 2217 negotiation: the bytes pass as they are, both ways.
//
// Choices made here:
// * The speed, the framing and the modem-line options are read and checked
//   but not used: the far end owns the line. CSn still says how long a
//   write may take nothing (the far end's handshake holds it back), and with
//   CS0 that is 10 s, as for a device.
// * OPn bounds the whole opening, the name lookup included. A literal
//   address needs no lookup; a name is looked up on a helper thread (the
//   resolver may block for many seconds) while the program sleeps through
//   the clock, so the screen stays drawn and a signal still ends the
//   program. A lookup that does not answer in time is abandoned.
// * Every address of a name is tried in turn, each with its share of what
//   is left of OPn, so that one that never answers cannot take it all.
// * A close keeps the connection standing, and the next open of the same
//   HOST:PORT takes it up again. The program closes and reopens the port
//   all the time (Ctrl-C, the capture keys, the TNC initialisation), and a
//   new connection each time would lose what the far end had sent on the
//   old one, cost a handshake, and may not be taken at all (socat without
//   fork serves one connection, then ends). Meanwhile the kernel keeps what
//   arrives; only the end of the program, an open of another device, or a
//   connection found lost lets it go. A standing connection found ended at
//   the next open, with nothing left to read, is replaced by a new one.
// * TCP_NODELAY, so that a single byte (the transparent-mode escape's
//   command characters) goes at once; a small send buffer, so that writes
//   are paced by the far end much as by a device, not by megabytes of
//   socket buffer; keepalive and a user timeout, so that a connection that
//   died in silence (the far machine lost its power) is found within about
//   two minutes even when nothing is sent.
// * An end of the connection, or an error on it, is 57 "Device I/O error"
//   once what had arrived has been handed out, as for a device that
//   vanished; no answer, a refusal or an unknown name at open is 68
//   "Device unavailable", with the reason first so that it survives the
//   bottom row's width.
#pragma once

#include <sys/socket.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/scope_guard.h"
#include "link/descriptor_port.h"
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

class TcpSerialPort : public DescriptorPort {
 public:
  explicit TcpSerialPort(Clock& clock, Resolver resolver = LookUpHost,
                         MonoTime writeStallLimit = kWriteStallLimit);
  ~TcpSerialPort() override { Release(); }

  // How the open port was set up.
  const PortSpec& Settings() const { return settings_; }
  // True while a closed port keeps its connection for the next open.
  bool KeepsConnection() const { return static_cast<bool>(standing_); }

 protected:
  void DoOpen(std::string_view text) override;
  MonoTime WriteStallLimit() const override;
  bool NothingReadIsTheEnd() const override { return true; }
  bool OutputOutlivesClose() const override { return true; }
  ssize_t WriteSome(const char* bytes, std::size_t size) override;
  void ReleaseDescriptor(UniqueFd fd, bool failed) override;

 private:
  UniqueFd TakeStanding(const std::string& identity);
  UniqueFd Connect(const PortSpec& p);
  std::vector<SocketAddress> Addresses(const PortSpec& p, MonoTime deadline);
  Resolution LookUpInBackground(const PortSpec& p, MonoTime deadline);
  UniqueFd TryAddress(const SocketAddress& a, MonoTime deadline, int* err);

  Clock& clock_;
  Resolver resolver_;
  PortSpec settings_;
  UniqueFd standing_;             // the connection kept over a close
  std::string standingIdentity_;  // and where it leads
};

}  // namespace dorvale
