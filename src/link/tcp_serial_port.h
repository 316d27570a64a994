// The serial port to the TNC over a TCP connection, for a TNC that another
// machine serves raw (ser2net's raw mode, socat TCP-LISTEN, a terminal
// server): a DescriptorPort whose device is a connected socket. No Telnet or
// RFC 2217 negotiation: the bytes pass as they are, both ways.
//
// Choices made here (and, for the connection itself, in link/tcp_connect.h):
// * The speed, the framing and the modem-line options are read and checked
//   but not used: the far end owns the line. CSn still says how long a
//   write may take nothing (the far end's handshake holds it back), and with
//   CS0 that is 10 s, as for a device.
// * A close keeps the connection standing, and the next open of the same
//   HOST:PORT takes it up again. The program closes and reopens the port
//   all the time (Ctrl-C, the capture keys, the TNC initialisation), and a
//   new connection each time would lose what the far end had sent on the
//   old one, cost a handshake, and may not be taken at all (socat without
//   fork serves one connection, then ends). Meanwhile the kernel keeps what
//   arrives; only the end of the program, an open of another device, or a
//   connection found lost lets it go. A standing connection found ended at
//   the next open, with nothing left to read, is replaced by a new one.
// * An end of the connection, or an error on it, is 57 "Device I/O error"
//   once what had arrived has been handed out, as for a device that
//   vanished.
#pragma once

#include "base/clock.h"
#include "base/scope_guard.h"
#include "link/descriptor_port.h"
#include "link/port_spec.h"
#include "link/tcp_connect.h"

namespace dorvale {

class TcpSerialPort : public DescriptorPort {
 public:
  explicit TcpSerialPort(Clock& clock, Resolver resolver = LookUpHost,
                         MonoTime writeStallLimit = kWriteStallLimit);
  ~TcpSerialPort() override { Release(); }

  // How the open port was set up.
  const PortSpec& Settings() const { return settings_; }
  // True while a closed port keeps its connection for the next open.
  bool KeepsConnection() const { return standing_.Holds(); }

 protected:
  void DoOpen(std::string_view text) override;
  MonoTime WriteStallLimit() const override;
  bool NothingReadIsTheEnd() const override { return true; }
  bool OutputOutlivesClose() const override { return true; }
  ssize_t WriteSome(const char* bytes, std::size_t size) override;
  void ReleaseDescriptor(UniqueFd fd, bool failed) override;

 private:
  Clock& clock_;
  Resolver resolver_;
  PortSpec settings_;
  StandingConnection standing_;
};

}  // namespace dorvale
