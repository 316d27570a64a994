// The serial port over TCP against real loopback sockets: the test listens
// and plays the far end (ser2net, socat) on the connection it accepts. The
// program's own clock sleeps in poll(); a background source counts the
// sleeps that really slept, to show that the port's waits go through it.
#include "link/tcp_serial_port.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "base/errors.h"
#include "platform/system_clock.h"
#include "support/error_of.h"
#include "support/open_fds.h"

namespace dorvale {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

long long MsSince(steady_clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count();
}

// Returns `n` bytes of every value 0 to 255 in a pattern that shows reordering.
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 256) % 256);
  return s;
}

// Returns the loopback address with `port`, as the resolver gives one.
SocketAddress Loopback(int port) {
  SocketAddress a;
  auto* in = reinterpret_cast<sockaddr_in*>(&a.address);
  in->sin_family = AF_INET;
  in->sin_port = htons(static_cast<uint16_t>(port));
  in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.length = sizeof(sockaddr_in);
  return a;
}

// A socket bound to a free loopback port; listening unless told not to, so
// that a connection to a port nobody listens on is refused.
class Listener {
 public:
  explicit Listener(bool listening = true, int backlog = 8) {
    fd_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    SocketAddress a = Loopback(0);
    ::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&a.address), a.length);
    if (listening) ::listen(fd_.Get(), backlog);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.sin_port);
  }
  int port() const { return port_; }
  int fd() const { return fd_.Get(); }
  std::string Text(const std::string& options = ",N,8,1,CS0") const {
    return "tcp:127.0.0.1:" + std::to_string(port_) + ":9600" + options;
  }
  // True when a connection waits to be accepted within `ms`.
  bool Pending(int ms) const {
    pollfd p{fd_.Get(), POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
  }
  // Accepts the next connection, waiting at most five seconds.
  UniqueFd Accept() const {
    if (!Pending(5000)) return {};
    return UniqueFd(::accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  UniqueFd fd_;
  int port_ = 0;
};

// Writes all of `bytes` to the far end's socket.
void PeerWrite(int fd, const std::string& bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Reads `n` bytes at the far end, giving up after five seconds.
std::string PeerRead(int fd, std::size_t n) {
  std::string got;
  auto start = steady_clock::now();
  while (got.size() < n && MsSince(start) < 5000) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char chunk[65536];
    ssize_t r = ::recv(fd, chunk, std::min(sizeof chunk, n - got.size()), 0);
    if (r <= 0) break;
    got.append(chunk, static_cast<std::size_t>(r));
  }
  return got;
}

// True when the far end reads the end of the connection within five seconds.
bool PeerSeesTheEnd(int fd) {
  char byte;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 5000) == 1 && ::recv(fd, &byte, 1, 0) == 0;
}

// Counts the sleeps that really slept: the screen is drawn before each.
class SleepCounter : public WaitSource {
 public:
  bool Ready() override { return false; }
  void BeforeSleep() override { ++sleeps; }
  int sleeps = 0;
};

// A port that shows its socket to the test.
class TestPort : public TcpSerialPort {
 public:
  using TcpSerialPort::TcpSerialPort;
  int Socket() const { return Descriptor(); }
};

class TcpSerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override { clock_.AddBackground(&counter_); }
  void TearDown() override { clock_.RemoveBackground(&counter_); }

  // Takes `n` bytes from the port as the program does: Waiting, ReadChar
  // and clock sleeps.
  std::string Receive(SerialPort& port, std::size_t n) {
    std::string got;
    auto start = steady_clock::now();
    while (got.size() < n && MsSince(start) < 5000) {
      std::size_t waiting = port.Waiting();
      for (std::size_t i = 0; i < waiting; ++i) got.push_back(port.ReadChar());
      if (waiting == 0) clock_.SleepUntil(clock_.Now() + milliseconds(100), {&port});
    }
    return got;
  }

  // Sleeps through the clock, taking in what arrives.
  void Sleep(int ms) { clock_.SleepUntil(clock_.Now() + milliseconds(ms), {}); }

  SystemClock clock_;
  SleepCounter counter_;
};

TEST_F(TcpSerialPortTest, CarriesEveryByteBothWaysUnchanged) {
  Listener far;
  TestPort port(clock_);
  port.Open(far.Text());
  UniqueFd peer = far.Accept();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(port.IsOpen());
  std::string bytes = "cmd:\r\n\x11\x13\x03\x1a\xff" + Pattern(100000);
  PeerWrite(peer.Get(), bytes);
  EXPECT_EQ(Receive(port, bytes.size()), bytes);
  port.Write(bytes);
  EXPECT_EQ(PeerRead(peer.Get(), bytes.size()), bytes);

  // The escape's single command characters must not wait for more.
  int on = 0;
  socklen_t length = sizeof on;
  ASSERT_EQ(::getsockopt(port.Socket(), IPPROTO_TCP, TCP_NODELAY, &on, &length), 0);
  EXPECT_EQ(on, 1);
  ASSERT_EQ(::getsockopt(port.Socket(), SOL_SOCKET, SO_KEEPALIVE, &on, &length), 0);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(port.BufferCapacity(), 512u) << "RBn is the receive buffer as for a device";
}

TEST_F(TcpSerialPortTest, AReopenTakesUpTheSameConnectionWithEverythingSentMeanwhile) {
  Listener far;
  TcpSerialPort port(clock_);
  port.Open(far.Text(",N,8,1,CS0,RB64"));
  UniqueFd peer = far.Accept();
  ASSERT_TRUE(peer);
  PeerWrite(peer.Get(), "before the close " + Pattern(200));
  Sleep(50);  // the buffer takes 64, the rest waits in the kernel
  port.Close();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_TRUE(port.KeepsConnection());
  PeerWrite(peer.Get(), "while closed");
  Sleep(50);

  port.Open(far.Text(",N,8,1,CS0,RB64"));
  EXPECT_FALSE(far.Pending(100)) << "a second connection was made";
  std::string expected = "before the close " + Pattern(200) + "while closed";
  EXPECT_EQ(Receive(port, expected.size()), expected);
  port.Write("ECHO OFF\r");
  EXPECT_EQ(PeerRead(peer.Get(), 9), "ECHO OFF\r");
}

TEST_F(TcpSerialPortTest, AKeptConnectionGoesWithAnotherAddressOrTheProgram) {
  Listener first, second;
  UniqueFd firstPeer, secondPeer;
  {
    TcpSerialPort port(clock_);
    port.Open(first.Text());
    firstPeer = first.Accept();
    port.Close();
    port.Open(second.Text());
    secondPeer = second.Accept();
    ASSERT_TRUE(firstPeer && secondPeer);
    EXPECT_TRUE(PeerSeesTheEnd(firstPeer.Get())) << "the first connection stands";
    port.Close();
    EXPECT_TRUE(port.KeepsConnection());
  }
  EXPECT_TRUE(PeerSeesTheEnd(secondPeer.Get())) << "the connection outlived the port";
}

TEST_F(TcpSerialPortTest, AKeptConnectionThatEndedIsReplacedAtTheNextOpen) {
  Listener far;
  TcpSerialPort port(clock_);
  port.Open(far.Text());
  UniqueFd peer = far.Accept();
  ASSERT_TRUE(peer);
  port.Close();
  peer.Reset();  // the serial server restarted while the program was at its menu
  Sleep(50);
  port.Open(far.Text());
  UniqueFd again = far.Accept();
  ASSERT_TRUE(again) << "no new connection";
  PeerWrite(again.Get(), "cmd:");
  EXPECT_EQ(Receive(port, 4), "cmd:");
}

struct EndCase {
  const char* name;
  bool reset;          // the far end resets the connection instead of closing it
  const char* reason;  // the operator is told this
};

TEST_F(TcpSerialPortTest, TheLastBytesAreHandedOutThenTheEndIs57) {
  const EndCase cases[] = {
      {"closed", false, "tcp: the connection was closed"},
      {"reset", true, "tcp: Connection reset by peer"},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    Listener far;
    TcpSerialPort port(clock_);
    port.Open(far.Text());
    UniqueFd peer = far.Accept();
    ASSERT_TRUE(peer);
    if (c.reset) {
      linger hard{1, 0};
      ::setsockopt(peer.Get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      port.Write("unread");  // a reset also throws away what the far end had
      Sleep(50);
    } else {
      PeerWrite(peer.Get(), "LAST LINE\r\n");
    }
    peer.Reset();
    // The bytes come in one sleep, the end is found in the next, with the
    // bytes still unread.
    Sleep(50);
    Sleep(50);
    EXPECT_TRUE(port.Ready()) << "a waiting loop must wake up";
    if (!c.reset) {
      EXPECT_EQ(Receive(port, 11), "LAST LINE\r\n");
    }
    EXPECT_EQ(testing::DetailOf(kDeviceIoError, [&] { port.Waiting(); }), c.reason);
    // A write is an error, never a SIGPIPE that ends the program.
    EXPECT_EQ(testing::DetailOf(kDeviceIoError, [&] { port.Write("x"); }), c.reason);
    port.Close();
    EXPECT_FALSE(port.KeepsConnection()) << "a lost connection is not kept";
  }
}

TEST_F(TcpSerialPortTest, WhatArrivedBeforeAWriteFoundTheConnectionResetIsNotLost) {
  // The far end sends, stops reading, and then closes with the station's
  // bytes unread (a reset) while a write waits for room. What had arrived
  // is more than the buffer holds: most of it is still in the kernel.
  const std::string arrived = Pattern(40000);
  for (bool reopen : {false, true}) {
    SCOPED_TRACE(reopen ? "kept for the next opening" : "handed out before the failure");
    Listener far;
    TcpSerialPort port(clock_);
    port.Open(far.Text(",N,8,1,CS0,RB4096"));
    UniqueFd peer = far.Accept();
    ASSERT_TRUE(peer);
    PeerWrite(peer.Get(), arrived);
    std::thread closer([&] {
      std::this_thread::sleep_for(milliseconds(300));
      peer.Reset();
    });
    EXPECT_EQ(testing::ErrorOf([&] { port.Write(std::string(4 << 20, 'x')); }), kDeviceIoError);
    closer.join();
    if (reopen) {
      port.Close();
      port.Open(far.Text(",N,8,1,CS0,RB4096"));
      UniqueFd again = far.Accept();
      ASSERT_TRUE(again) << "no new connection";
      PeerWrite(again.Get(), "on the new connection");
      EXPECT_EQ(Receive(port, arrived.size() + 21), arrived + "on the new connection");
    } else {
      EXPECT_EQ(Receive(port, arrived.size()), arrived);
      EXPECT_EQ(testing::ErrorOf([&] { port.Waiting(); }), kDeviceIoError) << "then the failure";
    }
  }
}

TEST_F(TcpSerialPortTest, ARefusedConnectionIs68WithTheReasonAndLeaksNothing) {
  Listener closed(false);  // bound, so nobody else takes the port, and not listening
  TcpSerialPort port(clock_);
  auto before = testing::OpenDescriptors();
  auto start = steady_clock::now();
  std::string detail = testing::DetailOf(kDeviceUnavailable, [&] { port.Open(closed.Text()); });
  EXPECT_EQ(detail, "connection refused (127.0.0.1:" + std::to_string(closed.port()) + ")");
  EXPECT_LT(MsSince(start), 2000);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(testing::OpenDescriptors(), before);
}

TEST_F(TcpSerialPortTest, AConnectionThatIsNeverAnsweredIs68WithinOp) {
  // A listener whose queue is full drops every new handshake unanswered.
  Listener full(true, 0);
  std::vector<UniqueFd> queued;
  for (int i = 0; i < 3; ++i) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    SocketAddress a = Loopback(full.port());
    ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&a.address), a.length);
    queued.push_back(std::move(fd));
  }
  std::this_thread::sleep_for(milliseconds(100));
  TcpSerialPort port(clock_);
  int sleeps = counter_.sleeps;
  auto start = steady_clock::now();
  std::string detail =
      testing::DetailOf(kDeviceUnavailable, [&] { port.Open(full.Text(",N,8,1,CS0,OP400")); });
  long long took = MsSince(start);
  EXPECT_EQ(detail, "no answer within 400 ms (127.0.0.1:" + std::to_string(full.port()) + ")");
  EXPECT_GE(took, 390);
  EXPECT_LT(took, 3000);
  EXPECT_GT(counter_.sleeps, sleeps) << "the wait did not sleep through the clock";
}

TEST_F(TcpSerialPortTest, ANameLookupThatHangsIs68WithinOp) {
  // The helper thread is left to finish on its own; it holds what it uses.
  Resolver hanging = [](const std::string&, int) {
    std::this_thread::sleep_for(milliseconds(3000));
    return Resolution{EAI_AGAIN, {}};
  };
  TcpSerialPort port(clock_, hanging);
  int sleeps = counter_.sleeps;
  auto start = steady_clock::now();
  std::string detail =
      testing::DetailOf(kDeviceUnavailable, [&] { port.Open("tcp:slow.test:4001:9600,OP300"); });
  long long took = MsSince(start);
  EXPECT_EQ(detail, "no answer from the name service within 300 ms (slow.test)");
  EXPECT_GE(took, 290);
  EXPECT_LT(took, 2500);
  EXPECT_GT(counter_.sleeps, sleeps) << "the lookup blocked the program instead of sleeping";
}

TEST_F(TcpSerialPortTest, NamesAreLookedUpAndEveryAddressTried) {
  Listener far, closed(false);
  std::string asked;
  int askedPort = 0;
  // The first address refuses; the second answers.
  Resolver two = [&, refusing = closed.port(), answering = far.port()](const std::string& host, int p) {
    asked = host;
    askedPort = p;
    return Resolution{0, {Loopback(refusing), Loopback(answering)}};
  };
  TcpSerialPort port(clock_, two);
  port.Open("tcp:Shack.Local:4001:9600,N,8,1");
  UniqueFd peer = far.Accept();
  ASSERT_TRUE(peer);
  EXPECT_EQ(asked, "Shack.Local");
  EXPECT_EQ(askedPort, 4001);
  PeerWrite(peer.Get(), "hello");
  EXPECT_EQ(Receive(port, 5), "hello");
}

TEST_F(TcpSerialPortTest, AnUnknownNameIs68) {
  struct Case {
    const char* text;
    Resolver resolver;
    const char* detail;
  };
  // A label longer than 63 characters is refused by the system's resolver
  // itself, before any query leaves the machine.
  std::string longLabel(64, 'x');
  const Case cases[] = {
      {"tcp:nohost.test:4001:9600",
       [](const std::string&, int) {
         return Resolution{EAI_NONAME, {}};
       },
       "unknown host (nohost.test)"},
      {"tcp:flaky.test:4001:9600",
       [](const std::string&, int) {
         return Resolution{EAI_AGAIN, {}};
       },
       "the name service did not answer (flaky.test)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TcpSerialPort port(clock_, c.resolver);
    EXPECT_EQ(testing::DetailOf(kDeviceUnavailable, [&] { port.Open(c.text); }), c.detail);
  }
  TcpSerialPort real(clock_);
  EXPECT_EQ(
      testing::DetailOf(kDeviceUnavailable, [&] { real.Open("tcp:" + longLabel + ".invalid:4001:9600"); }),
      "unknown host (" + longLabel + ".invalid)");
}

TEST_F(TcpSerialPortTest, ReachesTheIpv6Loopback) {
  UniqueFd listener(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  if (!listener || ::bind(listener.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    GTEST_SKIP() << "no IPv6 loopback here";
  ::listen(listener.Get(), 1);
  socklen_t length = sizeof a;
  ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&a), &length);
  TcpSerialPort port(clock_);
  port.Open("tcp:[::1]:" + std::to_string(ntohs(a.sin6_port)) + ":9600,N,8,1,CS0");
  UniqueFd peer(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(peer);
  PeerWrite(peer.Get(), "cmd:");
  EXPECT_EQ(Receive(port, 4), "cmd:");
}

TEST_F(TcpSerialPortTest, AWriteTheFarEndTakesNothingOfIs24AfterTheLimit) {
  struct Case {
    const char* options;
    long long limitMs;
  };
  // CS0: the port's stall limit (here made short); CSn: n ms, as for a device.
  const Case cases[] = {{",N,8,1,CS0", 300}, {",N,8,1,CS600", 600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Listener far;
    TcpSerialPort port(clock_, LookUpHost, milliseconds(300));
    port.Open(far.Text(c.options));
    UniqueFd peer = far.Accept();  // and never read from
    ASSERT_TRUE(peer);
    int small = 4096;
    ::setsockopt(peer.Get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string paste(4 << 20, 'x');
    auto start = steady_clock::now();
    std::string detail = testing::DetailOf(kDeviceTimeout, [&] { port.Write(paste); });
    long long took = MsSince(start);
    EXPECT_EQ(detail, "tcp: the TNC took nothing for " + std::to_string(c.limitMs) + " ms");
    EXPECT_GE(took, c.limitMs - 10);
    EXPECT_LT(took, c.limitMs + 4000);
  }
}

}  // namespace
}  // namespace dorvale
