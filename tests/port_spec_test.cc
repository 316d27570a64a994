// The port text parser: one table of texts that must be understood, and
// what they mean; one table of texts that must be refused, and with which
// error number.
#include "link/port_spec.h"

#include <gtest/gtest.h>

#include <ostream>

#include "base/errors.h"

namespace dorvale {

// Shows a parsed port in failure messages.
void PrintTo(const PortSpec& p, std::ostream* os) {
  *os << p.device << " [" << p.host << "]:" << p.tcpPort << ':' << p.speed << ',' << p.parity << ','
      << p.dataBits << ',' << p.stopBits << ",CS" << p.ctsTimeoutMs << ",DS" << p.dsrTimeoutMs << ",CD"
      << p.cdTimeoutMs << ",OP" << p.openTimeoutMs << ",RB" << p.receiveBufferBytes
      << (p.hardwareFlow ? " flow" : " noflow") << (p.agw ? " agw " + std::to_string(p.radioPort) : "");
}

namespace {

// Builds the expected result: `device` at `speed` with everything else at
// its default, then adjusted by `change`.
template <typename F>
PortSpec Port(std::string device, int speed, F change) {
  // The defaults come from PortSpec's own initialisers, not from literals here. The change is
  // applied last, so it can override any field, the device and speed included.
  PortSpec p;
  p.device = std::move(device);
  p.speed = speed;
  change(p);
  return p;
}

// The empty lambda changes nothing, for rows whose text gives no more than a device, a speed and
// settings equal to the defaults.
PortSpec Port(std::string device, int speed) {
  return Port(std::move(device), speed, [](PortSpec&) {});
}

// The same for a TCP device: `device` as written, `host` and `port` as read.
PortSpec Tcp(std::string device, std::string host, int port, int speed) {
  // The device string and the host are passed separately because they differ: for tcp:[::1]:4001
  // the device keeps the brackets, while the host is ::1.
  PortSpec p = Port(std::move(device), speed);
  p.host = std::move(host);
  p.tcpPort = port;
  return p;
}

// The same for an AGW server's radio port.
PortSpec Agw(std::string device, std::string host, int port, int radio, int speed) {
  // An AGW port is expected as a TCP one with the flag and the radio port added, so tcpPort holds
  // the server's port.
  PortSpec p = Tcp(std::move(device), std::move(host), port, speed);
  p.agw = true;
  p.radioPort = radio;
  return p;
}

// A bare agw: device, with the settings of a station's usual port line.
PortSpec BareAgw(std::string device, std::string host, int port, int radio) {
  // These settings hold only when the text gives none at all. Hardware flow stays at its default,
  // on, because the CTS timeout is not 0; a row that does give settings starts from the ordinary
  // defaults instead.
  PortSpec p = Agw(std::move(device), std::move(host), port, radio, 9600);
  p.parity = 'N';
  p.dataBits = 8;
  p.ctsTimeoutMs = 60000;
  p.receiveBufferBytes = 15360;
  return p;
}

// One accepted text and the complete result. The comparison is of whole PortSpec values, so a
// field the text should have left alone is checked too.
struct Good {
  const char* text;
  PortSpec expected;
};

TEST(PortTextTest, UnderstandsGoodTexts) {
  // COM names count from 1 and the devices from 0, so COM1 is /dev/ttyS0 and COM4 is /dev/ttyS3.
  // The letters may be in any case.
  const Good cases[] = {
      {"COM1:9600,N,8,1", Port("/dev/ttyS0", 9600,
                               [](PortSpec& p) {
                                 p.parity = 'N';
                                 p.dataBits = 8;
                               })},
      {"COM2:1200,E,7,1", Port("/dev/ttyS1", 1200)},
      {"com3:300,o,5,2", Port("/dev/ttyS2", 300,
                              [](PortSpec& p) {
                                // A lower-case parity letter is stored in upper case.
                                p.parity = 'O';
                                p.dataBits = 5;
                                p.stopBits = 2;
                              })},
      {"Com4:115200,N,8,1", Port("/dev/ttyS3", 115200,
                                 [](PortSpec& p) {
                                   p.parity = 'N';
                                   p.dataBits = 8;
                                 })},
      // Omitted and empty positional fields take E,7,1.
      {"COM1:2400", Port("/dev/ttyS0", 2400)},
      {"COM1:2400,N", Port("/dev/ttyS0", 2400, [](PortSpec& p) { p.parity = 'N'; })},
      {"COM1:2400,N,8", Port("/dev/ttyS0", 2400,
                             [](PortSpec& p) {
                               p.parity = 'N';
                               p.dataBits = 8;
                             })},
      {"COM1:2400,,8,2", Port("/dev/ttyS0", 2400,
                              [](PortSpec& p) {
                                // The empty field between the commas keeps parity E, and the
                                // fields after it are still read in their own places.
                                p.dataBits = 8;
                                p.stopBits = 2;
                              })},
      // Options may follow the speed directly; positional fields keep defaults.
      {"COM1:4800,CS0", Port("/dev/ttyS0", 4800,
                             [](PortSpec& p) {
                               // CS0 does two things: it sets the CTS timeout to 0 and turns
                               // hardware flow off. Any other CS value in this table changes the
                               // timeout alone.
                               p.ctsTimeoutMs = 0;
                               p.hardwareFlow = false;
                             })},
      // Paths are used as they stand, colons in them included.
      {"/dev/ttyUSB0:9600,N,8,1", Port("/dev/ttyUSB0", 9600,
                                       [](PortSpec& p) {
                                         p.parity = 'N';
                                         p.dataBits = 8;
                                       })},
      {"/dev/pts/17:19200", Port("/dev/pts/17", 19200)},
      {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0:38400,N,8,1",
       Port("/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", 38400,
            [](PortSpec& p) {
              // The path itself has four colons. Only the last colon of the text parts the device
              // from the settings, so 38400 is the speed and the rest stays whole.
              p.parity = 'N';
              p.dataBits = 8;
            })},
      {"/home/op/tnc-link:57600", Port("/home/op/tnc-link", 57600)},
      {"  /dev/ttyUSB1 : 600 , n , 8 , 1 , cs0 ", Port("/dev/ttyUSB1", 600,
                                                       [](PortSpec& p) {
                                                         // Blanks at the ends and around the colon and commas
                                                         // are dropped. A blank inside an option is not: CS
                                                         // 100 is refused in the table of bad texts.
                                                         p.parity = 'N';
                                                         p.dataBits = 8;
                                                         p.ctsTimeoutMs = 0;
                                                         p.hardwareFlow = false;
                                                       })},
      // Every option, in any order and any case.
      {"COM2:9600,N,8,1,CS250,DS0,CD3000,OP20000,RB15360", Port("/dev/ttyS1", 9600,
                                                                [](PortSpec& p) {
                                                                  p.parity = 'N';
                                                                  p.dataBits = 8;
                                                                  // A CS value above 0 leaves hardware flow on, so
                                                                  // only the timeout is adjusted here.
                                                                  p.ctsTimeoutMs = 250;
                                                                  p.dsrTimeoutMs = 0;
                                                                  p.cdTimeoutMs = 3000;
                                                                  p.openTimeoutMs = 20000;
                                                                  p.receiveBufferBytes = 15360;
                                                                })},
      {"COM2:9600,N,8,1,rb1,op0,cd0,ds2,cs3", Port("/dev/ttyS1", 9600,
                                                   [](PortSpec& p) {
                                                     p.parity = 'N';
                                                     p.dataBits = 8;
                                                     // The options come in the reverse order and in lower
                                                     // case. No line sets cdTimeoutMs, because cd0 asks
                                                     // for what is already the default.
                                                     p.ctsTimeoutMs = 3;
                                                     p.dsrTimeoutMs = 2;
                                                     p.openTimeoutMs = 0;
                                                     p.receiveBufferBytes = 1;
                                                   })},
      {"COM1:1200,E,7,1,Rb1048576,cS0", Port("/dev/ttyS0", 1200,
                                             [](PortSpec& p) {
                                               // The largest receive buffer allowed; one byte more,
                                               // RB1048577, is refused below. RB1 in the row before
                                               // is the smallest. The next row does the same for
                                               // timeouts with 3600000 ms, one hour.
                                               p.receiveBufferBytes = 1048576;
                                               p.ctsTimeoutMs = 0;
                                               p.hardwareFlow = false;
                                             })},
      {"COM1:1200,E,7,1,CS3600000", Port("/dev/ttyS0", 1200, [](PortSpec& p) { p.ctsTimeoutMs = 3600000; })},
      // A TNC across the network: the line settings and options as for a device.
      {"tcp:shack.local:4001:9600,N,8,1,CS0",
       [] {
         // The device keeps the prefix, host and port but not the settings.
         PortSpec p = Tcp("tcp:shack.local:4001", "shack.local", 4001, 9600);
         p.parity = 'N';
         p.dataBits = 8;
         p.ctsTimeoutMs = 0;
         p.hardwareFlow = false;
         return p;
       }()},
      {"TCP:127.0.0.1:65535:1200", Tcp("tcp:127.0.0.1:65535", "127.0.0.1", 65535, 1200)},
      {"Tcp:tnc_2.example-net.org:1:300,OP2500,RB15360",
       [] {
         // The prefix is stored in lower case however it was typed. Ports 1 and 65535, here and in
         // the row above, are the two ends of the range.
         PortSpec p = Tcp("tcp:tnc_2.example-net.org:1", "tnc_2.example-net.org", 1, 300);
         p.openTimeoutMs = 2500;
         p.receiveBufferBytes = 15360;
         return p;
       }()},
      {"tcp:[::1]:4001:9600", Tcp("tcp:[::1]:4001", "::1", 4001, 9600)},
      {" tcp:[fe80::1%eth0]:4001 : 9600", Tcp("tcp:[fe80::1%eth0]:4001", "fe80::1%eth0", 4001, 9600)},
      {"tcp:[::ffff:10.0.0.7]:23:9600", Tcp("tcp:[::ffff:10.0.0.7]:23", "::ffff:10.0.0.7", 23, 9600)},
      // A soundcard TNC's AGW server: the radio port and the settings may
      // be left out.
      {"agw:127.0.0.1:8000", BareAgw("agw:127.0.0.1:8000", "127.0.0.1", 8000, 1)},
      {"AGW:localhost:8000:2", BareAgw("agw:localhost:8000:2", "localhost", 8000, 2)},
      {"agw:[::1]:8000:255", BareAgw("agw:[::1]:8000:255", "::1", 8000, 255)},
      {"agw:127.0.0.1:8000:9600,N,8,1,CS0",
       [] {
         // With no radio port in the text, 9600 is read as the speed and the radio port is 1.
         // Since settings are given, the receive buffer is the ordinary 512 and not the 15360 of a
         // bare agw: text.
         PortSpec p = Agw("agw:127.0.0.1:8000", "127.0.0.1", 8000, 1, 9600);
         p.parity = 'N';
         p.dataBits = 8;
         p.ctsTimeoutMs = 0;
         p.hardwareFlow = false;
         return p;
       }()},
      {" agw:[fe80::1%eth0]:8000:3:300,OP2000",
       [] {
         // The radio port 3 is part of the device string. The host loses its brackets but keeps
         // the zone after the percent sign. Only a speed and OP are given, so parity, data bits
         // and CTS timeout are the ordinary E, 7 and 1000.
         PortSpec p = Agw("agw:[fe80::1%eth0]:8000:3", "fe80::1%eth0", 8000, 3, 300);
         p.openTimeoutMs = 2000;
         return p;
       }()},
  };
  for (const Good& c : cases) {
    // The trace names the row in a failure message, as all rows share one assertion; PrintTo then
    // shows both values field by field.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParsePortSpec(c.text), c.expected);
  }
}

// Written as literals on purpose. The table above builds its expected values from PortSpec's own
// defaults, so a changed default could alter both sides alike and pass there; here it fails.
TEST(PortTextTest, DefaultsAreTheClassicOnes) {
  PortSpec p = ParsePortSpec("COM1:1200");
  EXPECT_EQ(p.parity, 'E');
  EXPECT_EQ(p.dataBits, 7);
  EXPECT_EQ(p.stopBits, 1);
  EXPECT_EQ(p.ctsTimeoutMs, 1000);
  // On by default, which goes with a CTS timeout other than 0.
  EXPECT_TRUE(p.hardwareFlow);
  EXPECT_EQ(p.dsrTimeoutMs, 1000);
  EXPECT_EQ(p.cdTimeoutMs, 0);
  EXPECT_EQ(p.openTimeoutMs, 10000);
  EXPECT_EQ(p.receiveBufferBytes, 512);
}

// The full set of rates this file accepts. Those just outside it, 110 and 230400, are in the table
// of bad texts.
TEST(PortTextTest, AcceptsEveryStandardRate) {
  for (int rate : {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200})
    EXPECT_EQ(ParsePortSpec("COM1:" + std::to_string(rate)).speed, rate);
}

// One refused text, with the error number and a piece of the message it must bring.
struct Bad {
  const char* text;
  // 52, bad file name or number, when the device part is wrong; 5, illegal function call, when the
  // device is good but the speed, a line setting or an option is not.
  int error;
  // Matched as a substring of the detail, so the wording around it may change without breaking the
  // row.
  const char* detailPart;  // the operator must be told this
};

TEST(PortTextTest, RefusesBadTexts) {
  // The device is judged in the part before the settings: in tcp:4001:9600 the last colon cuts off
  // 9600, which leaves 4001 as a host with no port, hence 52. Numbers too long for an int, such as
  // the 23 nines given as a speed, must be refused like any other bad value and not wrap into a
  // good one. The double blank in "TCP port  is not" is where the empty port would stand. Option
  // names are compared without regard to case, so CS0 and cs100 count as the same option given
  // twice.
  const Bad cases[] = {
      {"", 52, "':'"},
      {"COM1", 52, "':'"},
      {"9600,N,8,1", 52, "':'"},
      {":9600,N,8,1", 52, "no device"},
      {"  :9600", 52, "no device"},
      {"COM5:9600", 52, "COM5"},
      {"COM0:9600", 52, "COM0"},
      {"COM:9600", 52, "COM"},
      {"COM12:9600", 52, "COM12"},
      {"ttyUSB0:9600", 52, "ttyUSB0"},
      {"dev/ttyS0:9600", 52, "dev/ttyS0"},
      {"LPT1:9600", 52, "LPT1"},
      {"COM1:", 5, "no speed"},
      {"COM1:,N,8,1", 5, "no speed"},
      {"COM1:1234,N,8,1", 5, "speed 1234 is not a standard rate"},
      {"COM1:110", 5, "not a standard rate"},
      {"COM1:230400", 5, "not a standard rate"},
      {"COM1:99999999999999999999999", 5, "not a standard rate"},
      {"COM1:fast", 5, "speed fast is not a number"},
      {"COM1:-9600", 5, "not a number"},
      {"COM1:9600,X,8,1", 5, "parity X"},
      {"COM1:9600,M,8,1", 5, "parity M"},
      {"COM1:9600,N,9,1", 5, "data bits 9"},
      {"COM1:9600,N,4,1", 5, "data bits 4"},
      {"COM1:9600,N,8,3", 5, "stop bits 3"},
      {"COM1:9600,N,8,0", 5, "stop bits 0"},
      {"COM1:9600,N,8,1.5", 5, "stop bits 1.5"},
      {"COM1:9600,N,8,1,N", 5, "unknown option N"},
      {"COM1:9600,N,8,1,XY5", 5, "unknown option XY5"},
      {"COM1:9600,N,8,1,LF", 5, "unknown option LF"},
      {"COM1:9600,N,8,1,", 5, "empty option"},
      {"COM1:9600,N,8,1,CS", 5, "needs a number"},
      {"COM1:9600,N,8,1,CSx", 5, "needs a number"},
      {"COM1:9600,N,8,1,CS-1", 5, "needs a number"},
      {"COM1:9600,N,8,1,CS 100", 5, "needs a number"},
      {"COM1:9600,N,8,1,DS1e3", 5, "needs a number"},
      {"COM1:9600,N,8,1,OP3600001", 5, "longer than an hour"},
      {"COM1:9600,N,8,1,CD99999999999999999999", 5, "longer than an hour"},
      {"COM1:9600,N,8,1,RB0", 5, "receive buffer RB0"},
      {"COM1:9600,N,8,1,RB1048577", 5, "receive buffer RB1048577"},
      {"COM1:9600,N,8,1,CS0,cs100", 5, "CS given twice"},
      {"tcp:shack.local:9600,N,8,1", 52, "no port in tcp:shack.local"},
      {"tcp::4001:9600", 52, "no host"},
      {"tcp:shack.local:0:9600", 52, "TCP port 0 is not 1 to 65535"},
      {"tcp:shack.local:65536:9600", 52, "TCP port 65536"},
      {"tcp:shack.local:telnet:9600", 52, "TCP port telnet"},
      {"tcp:shack.local::9600", 52, "TCP port  is not"},
      {"tcp:::1:4001:9600", 52, "in brackets"},
      {"tcp:[::1:4001:9600", 52, "no ']'"},
      {"tcp:[::1]4001:9600", 52, "no port after the address"},
      {"tcp:[]:4001:9600", 52, "[] is not an IPv6 address"},
      {"tcp:[shack]:4001:9600", 52, "[shack] is not an IPv6 address"},
      {"tcp:shack local:4001:9600", 52, "host shack local is not"},
      {"tcp:sh;ack:4001:9600", 52, "host sh;ack is not"},
      {"tcp:4001:9600", 52, "no port in tcp:4001"},
      {"tcp:shack.local:4001:", 5, "no speed"},
      {"tcp:shack.local:4001:9601", 5, "not a standard rate"},
      {"tcp:shack.local:4001:9600,N,8,1,XY1", 5, "unknown option XY1"},
      {"agw:localhost", 52, "no port in agw:localhost"},
      {"agw::8000", 52, "no host"},
      {"agw:localhost:0", 52, "TCP port 0 is not 1 to 65535"},
      {"agw:::1:8000", 52, "in brackets: agw:[ADDRESS]:PORT"},
      {"agw:localhost:8000:0", 52, "radio port 0 is not 1 to 255"},
      {"agw:localhost:8000:256:9600", 52, "radio port 256 is not 1 to 255"},
      {"agw:localhost:8000:1:2:9600", 52, "too many ':'"},
      {"agw:localhost:8000:9601", 5, "not a standard rate"},
      {"agw:localhost:8000:2:", 5, "no speed"},
      {"agw:localhost:8000:fast", 5, "speed fast is not a number"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParsePortSpec(c.text);
      // Reached only when the parser returned normally, so a text wrongly accepted fails the row
      // and the loop goes on to the next one.
      ADD_FAILURE() << "accepted";
    } catch (const BasicError& e) {
      // Only BasicError is caught; an exception of another type leaves the loop and fails the
      // whole test. Number and detail are checked separately, so a right number with an unhelpful
      // message still fails.
      EXPECT_EQ(e.number(), c.error);
      EXPECT_NE(e.detail().find(c.detailPart), std::string::npos) << e.detail();
    }
  }
}

}  // namespace
}  // namespace dorvale
