// How the serial port to the TNC is to be opened, from the operator's text
// "DEVICE:SPEED,PARITY,DATA,STOP[,OPTION...]".
//
// DEVICE   COM1 to COM4 (any case) stand for /dev/ttyS0 to /dev/ttyS3;
//          tcp:HOST:PORT (any case) is a TNC served raw over TCP, HOST a
//          name or an address, an IPv6 address in brackets
//          (tcp:[::1]:4001), PORT 1 to 65535; any other device is an
//          absolute path used as it stands (/dev/ttyUSB0, a pty slave, a
//          symbolic link such as /dev/serial/by-id/...).
//          agw:HOST:PORT[:RADIOPORT] (any case) is a soundcard TNC's AGW
//          server, RADIOPORT 1 (the first, the default) to 255; the
//          settings may follow after ':' but need not: alone it has
//          9600,N,8,1,CS60000,RB15360.
//          The device ends at the LAST ':' of the text, because the names
//          under /dev/serial/by-path/ (and tcp: devices) contain colons
//          while the fields after the device never do.
// SPEED    required: 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600
//          or 115200 bit/s.
// PARITY   N, E or O (any case); E when omitted or left empty.
// DATA     5 to 8; 7 when omitted or left empty.
// STOP     1 or 2; 1 when omitted or left empty.
//          The three fields after the speed are positional, but they end
//          early at the first field that reads as an option, so "9600,CS0"
//          keeps the defaults E,7,1.
// OPTIONS  in any order and any case, each at most once (a repeated option
//          is an error rather than "last one wins", since it is a typo):
//          CSn  hardware flow control, each write waits at most n ms for
//               Clear To Send; CS0 turns flow control off.      default 1000
//          DSn  wait at most n ms for Data Set Ready at open; 0 ignores it.
//                                                               default 1000
//          CDn  wait at most n ms for Carrier Detect at open; 0 ignores it
//               (and the port then ignores the modem lines).     default 0
//          OPn  the whole open waits at most n ms for the lines. default 10000
//          RBn  receive buffer of n bytes, 1 to 1 048 576.        default 512
//          Times are 0 to 3 600 000 ms.
// For a tcp: or agw: device the line settings and the modem-line options are read
// and checked as for any device, so that a text stays valid whichever way
// the TNC is reached; the far end owns the line.
// Spaces around a field are ignored. A text that cannot be used is a
// BasicError: 52 for the device field (missing ':', empty device, a name
// that is neither COMn, tcp:HOST:PORT nor an absolute path), 5 for
// everything after it.
#pragma once

#include <string>
#include <string_view>

namespace dorvale {

struct PortSpec {
  std::string device;  // the path to open, or "tcp:HOST:PORT" ("agw:...") as written
  std::string host;    // for a tcp: device, the name or address (no brackets)
  int tcpPort = 0;     // and its port; 0 for a device path
  int speed = 0;
  char parity = 'E';  // 'N', 'E' or 'O'
  int dataBits = 7;
  int stopBits = 1;
  int ctsTimeoutMs = 1000;
  int dsrTimeoutMs = 1000;
  int cdTimeoutMs = 0;
  int openTimeoutMs = 10000;
  int receiveBufferBytes = 512;
  bool hardwareFlow = true;  // CTS/RTS flow control, on when CS > 0
  bool agw = false;          // an AGW server, not a PK-232, at HOST:PORT
  int radioPort = 1;         // and its radio port, 1 for the first

  bool operator==(const PortSpec&) const = default;
  // True when the TNC is reached over TCP rather than through a device
  // (tcp: and agw: alike).
  bool IsTcp() const { return tcpPort != 0; }
  // True for an AGW server's radio port, to be driven as a PK-232.
  bool IsAgw() const { return agw; }
};

// Parses the operator's port text; BasicError 52 or 5 when it is unusable.
PortSpec ParsePortSpec(std::string_view text);

}  // namespace dorvale
