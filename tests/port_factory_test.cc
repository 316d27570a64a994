// The choice of the port's implementation: the factory by the device kind,
// and the program's switching port, against a real pseudo-terminal and a
// real loopback listener.
#include "link/port_factory.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/errors.h"
#include "base/scope_guard.h"
#include "link/agw_serial_port.h"
#include "link/tcp_serial_port.h"
#include "link/termios_serial_port.h"
#include "platform/system_clock.h"
#include "support/error_of.h"

namespace dorvale {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// No port is opened here, so the hosts and devices named need not exist. The concrete class behind
// the returned pointer is the whole result, and dynamic_cast gives null for any other class.
TEST(PortFactoryTest, MakesTheImplementationTheDeviceNeeds) {
  SystemClock clock;
  auto tcp = MakeSerialPort(ParsePortSpec("tcp:shack.local:4001:9600,N,8,1,CS0"), clock);
  EXPECT_NE(dynamic_cast<TcpSerialPort*>(tcp.get()), nullptr);
  for (const char* text : {"agw:127.0.0.1:8000", "AGW:shack.local:8000:2:9600,N,8,1,CS0"}) {
    SCOPED_TRACE(text);
    auto agw = MakeSerialPort(ParsePortSpec(text), clock);
    EXPECT_NE(dynamic_cast<AgwSerialPort*>(agw.get()), nullptr);
  }
  // The last text has tcp: inside a path. Only a prefix at the very start of the text picks the
  // network, so this one must still give a terminal device.
  for (const char* text : {"COM1:1200", "/dev/ttyUSB0:9600,N,8,1", "/home/op/tcp:4001:9600"}) {
    SCOPED_TRACE(text);
    auto device = MakeSerialPort(ParsePortSpec(text), clock);
    EXPECT_NE(dynamic_cast<TermiosSerialPort*>(device.get()), nullptr);
  }
}

class SwitchingSerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
    master_ = UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK));
    ASSERT_TRUE(master_);
    ASSERT_EQ(::grantpt(master_.Get()), 0);
    ASSERT_EQ(::unlockpt(master_.Get()), 0);
    // ptsname returns a pointer to storage that a later call may overwrite, so the name is copied
    // into a string at once. The slave can be opened only after grantpt and unlockpt.
    device_ = std::string(::ptsname(master_.Get())) + ":9600,N,8,1,CS0";
    listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Zero-initialised, the address asks for port 0: bind then picks a free port, and getsockname
    // reads it back for the text in tcp_. Test runs side by side therefore do not collide.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&a), length), 0);
    ASSERT_EQ(::listen(listener_.Get(), 4), 0);
    ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&a), &length);
    tcp_ = "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + ":9600,N,8,1,CS0";
  }

  // Accepts the next connection if one comes within `ms`.
  UniqueFd Accept(int ms = 5000) {
    pollfd p{listener_.Get(), POLLIN, 0};
    // Time run out (0) and a failed poll (-1) both give an empty descriptor, which the callers
    // test as false.
    if (::poll(&p, 1, ms) != 1) return {};
    return UniqueFd(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

  // Sleeps with the port as the waker until it has `n` bytes, for at most
  // five seconds, and takes them.
  std::string Receive(SerialPort& port, std::size_t n) {
    std::string got;
    auto end = steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < n && steady_clock::now() < end) {
      clock_.SleepUntil(clock_.Now() + std::chrono::seconds(5), {&port});
      // The count is taken once, before the first read. Everything waiting is taken, so the result
      // can be longer than n and an unexpected extra byte shows up in the caller's comparison.
      for (std::size_t i = port.Waiting(); i > 0; --i) got.push_back(port.ReadChar());
    }
    return got;
  }

  SystemClock clock_;
  UniqueFd master_, listener_;
  std::string device_, tcp_;
};

TEST_F(SwitchingSerialPortTest, EachOpeningGoesToItsKindOfDevice) {
  SwitchingSerialPort port(clock_);
  // Before the first opening there is no device behind the port, yet both questions must be
  // answered without an error.
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.Waiting(), 0u);

  port.Open(device_);
  ASSERT_NE(dynamic_cast<TermiosSerialPort*>(port.Active()), nullptr);
  ASSERT_EQ(::write(master_.Get(), "tty", 3), 3);
  EXPECT_EQ(Receive(port, 3), "tty");

  port.Open(tcp_);
  ASSERT_NE(dynamic_cast<TcpSerialPort*>(port.Active()), nullptr);
  UniqueFd peer = Accept();
  ASSERT_TRUE(peer);
  ASSERT_EQ(::send(peer.Get(), "net", 3, 0), 3);
  EXPECT_EQ(Receive(port, 3), "net");
  port.Write("out");
  char got[3] = {};
  pollfd p{peer.Get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  // MSG_WAITALL holds recv until all three bytes are in, as the poll above promises only the
  // first.
  EXPECT_EQ(::recv(peer.Get(), got, 3, MSG_WAITALL), 3);
  EXPECT_EQ(std::string(got, 3), "out");

  // Closed and opened again, the same connection serves.
  SerialPort* tcp = port.Active();
  port.Close();
  EXPECT_FALSE(port.IsOpen());
  port.Open(tcp_);
  // Two signs of reuse: the same object is active, and the listener sees nobody new. The wait is
  // short because it is expected to run out.
  EXPECT_EQ(port.Active(), tcp);
  EXPECT_FALSE(Accept(100)) << "a second connection was made";

  // Back to the device: the connection is let go.
  port.Open(device_);
  EXPECT_NE(dynamic_cast<TermiosSerialPort*>(port.Active()), nullptr);
  char end;
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  // A recv of 0 is the orderly end of the stream, so the port closed its side. The poll before it
  // keeps a connection left open from hanging the test.
  EXPECT_EQ(::recv(peer.Get(), &end, 1, 0), 0);
}

TEST_F(SwitchingSerialPortTest, AnAgwServerIsAKindOfItsOwn) {
  SwitchingSerialPort port(clock_);
  port.Open(tcp_);
  UniqueFd raw = Accept();
  ASSERT_TRUE(raw);
  // The same address spoken to as an AGW server: a session of its own.
  port.Open("agw" + tcp_.substr(3));
  ASSERT_NE(dynamic_cast<AgwSerialPort*>(port.Active()), nullptr);
  UniqueFd agw = Accept();
  ASSERT_TRUE(agw) << "no connection for the AGW session";
  char end;
  pollfd p{raw.Get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  EXPECT_EQ(::recv(raw.Get(), &end, 1, 0), 0) << "the raw connection is let go";
}

TEST_F(SwitchingSerialPortTest, BytesOutCountWhatEachImplementationTook) {
  // The upload reports what went out from this count, whichever device
  // serves the port.
  SwitchingSerialPort port(clock_);
  port.Open(device_);
  port.Write("12345");
  EXPECT_EQ(port.BytesOut(), 5u);
  port.Open(tcp_);
  UniqueFd peer = Accept();
  ASSERT_TRUE(peer);
  port.Write("abc");
  port.WaitUntilSent();
  // The total runs on across the change of device: 5 bytes to the terminal and 3 to the connection
  // make 8.
  EXPECT_EQ(port.BytesOut(), 8u);
}

TEST_F(SwitchingSerialPortTest, ABadTextLeavesTheOpenPortAlone) {
  SwitchingSerialPort port(clock_);
  port.Open(tcp_);
  UniqueFd peer = Accept();
  SerialPort* open = port.Active();
  // Here 9600 is taken as the settings, which leaves a host without a TCP port. The next text has
  // a good device but a speed that is not a standard rate, hence the other error number.
  EXPECT_EQ(testing::ErrorOf([&] { port.Open("tcp:nohost:9600"); }), kBadFileNameOrNumber);
  EXPECT_EQ(testing::ErrorOf([&] { port.Open("/dev/ttyS0:1234"); }), kIllegalFunctionCall);
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(port.Active(), open);
}

TEST_F(SwitchingSerialPortTest, FailuresReachTheProgramAsPortErrors) {
  SwitchingSerialPort port(clock_);
  port.Open(tcp_);
  UniqueFd peer = Accept();
  ASSERT_TRUE(peer);
  peer.Reset();
  // The peer's closing should end this sleep; the five seconds are only the limit.
  clock_.SleepUntil(clock_.Now() + std::chrono::seconds(5), {&port});
  EXPECT_TRUE(port.Ready());
  try {
    // With the connection lost, the question itself must throw. An answer of 0 would look like a
    // quiet line, and the program would not learn of the loss.
    port.Waiting();
    ADD_FAILURE() << "no error";
  } catch (const PortError& e) {
    EXPECT_EQ(e.number(), kDeviceIoError);
  }
}

}  // namespace
}  // namespace dorvale
