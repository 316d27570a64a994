// The simulator binary over its links, as a station sees it: the serial
// port served on TCP, the device vanishing and coming back, a TNC that
// stops reading, and two simulators linked so that two stations talk.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "pk232sim/transcript.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace pk232sim {
namespace {

using dorvale::testing::TempDir;
using std::chrono::milliseconds;
using testing::ReadFile;
using testing::SimProcess;
using testing::StationPort;
using testing::WaitForPath;
using testing::WaitForPortFile;

// Waits up to 10 s until a file holds `text`.
bool WaitForText(const std::string& path, const std::string& text) {
  for (int i = 0; i < 1000; ++i) {
    if (ReadFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

// True when `fd` has nothing to read for `ms`.
bool Quiet(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) == 0;
}

// Tries to connect to the loopback port; true when it is taken.
bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Wakes the TNC and turns its echo off.
void Boot(StationPort& port, std::string& seen) {
  port.Write("***");
  ASSERT_TRUE(port.ReadUntil(seen, "cmd:")) << seen;
  port.Write("ECHO OFF\r");
  ASSERT_TRUE(port.ReadUntil(seen, "ECHO OFF\r\ncmd:")) << seen;
}

TEST(Pk232SimTcpTest, ServesOneStationAtATimeAndKeepsWhatWaitsForTheNext) {
  TempDir dir;
  dir.Put("script", "wait-for bye 20\ndisconnect\nwait-command MY 10\nexit\n");
  SimProcess sim({"--tcp", "0", "--port-file", dir.Path("port"), "--script", dir.Path("script"),
                  "--transcript", dir.Path("transcript"), "--strict", "--interactive"},
                 dir.Path("err"), true);
  int port = WaitForPortFile(dir.Path("port"));
  ASSERT_GT(port, 0) << ReadFile(dir.Path("err"));

  std::string seen;
  {
    StationPort first("127.0.0.1", port);
    Boot(first, seen);
    EXPECT_EQ(seen, "PK-232 simulator ready\r\ncmd:ECHO OFF\r\ncmd:");
  }
  // The caller's lines come while no station is connected and wait for one.
  sim.Type("/connect w1aw");
  sim.Type("Hello");
  auto second = std::make_unique<StationPort>("127.0.0.1", port);
  ASSERT_TRUE(second->ReadUntil(seen, "*** CONNECTED to W1AW\r\nHello\r\n")) << seen;
  EXPECT_EQ(seen, "PK-232 simulator ready\r\ncmd:ECHO OFF\r\ncmd:\r\n*** CONNECTED to W1AW\r\nHello\r\n");
  // A third station is only served once the second has gone.
  StationPort third("127.0.0.1", port);
  third.Write("MY\r");
  second->Write("bye\r");
  ASSERT_TRUE(second->ReadUntil(seen, "\r\n*** DISCONNECTED\r\ncmd:")) << seen;
  EXPECT_TRUE(Quiet(third.fd(), 300));
  second.reset();
  std::string thirdSeen;
  ASSERT_TRUE(third.ReadUntil(thirdSeen, "\r\nMYCALL PK232\r\ncmd:")) << thirdSeen;

  EXPECT_EQ(sim.Wait(), 0) << ReadFile(dir.Path("err"));
  struct stat st {};
  EXPECT_NE(stat(dir.Path("port").c_str(), &st), 0) << "the port file outlived the simulator";
  std::vector<Chunk> chunks = ReadTranscript(dir.Path("transcript"));
  EXPECT_EQ(StationBytes(chunks), "***ECHO OFF\rbye\rMY\r");
  EXPECT_EQ(TncBytes(chunks), seen + thirdSeen);
}

TEST(Pk232SimTcpTest, ListensOnTheIpv6Loopback) {
  int probe = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  bool v6 = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(probe);
  if (!v6) GTEST_SKIP() << "no IPv6 loopback here";
  TempDir dir;
  SimProcess sim({"--tcp", "[::1]:0", "--port-file", dir.Path("port")}, dir.Path("err"));
  int port = WaitForPortFile(dir.Path("port"));
  ASSERT_GT(port, 0) << ReadFile(dir.Path("err"));
  StationPort station("::1", port);
  std::string seen;
  Boot(station, seen);
  EXPECT_NE(ReadFile(dir.Path("err")).find("tcp:[::1]:" + std::to_string(port)), std::string::npos);
}

// How a test reaches the simulator's serial port: its pty link or TCP.
enum class Via { kPty, kTcp };

// A simulator with a script and a console, reached one way or the other.
class ViaTest : public ::testing::TestWithParam<Via> {
 protected:
  // Starts the simulator with `script`.
  void Start(const std::string& script) {
    dir.Put("script", script);
    std::vector<std::string> args = {"--script", dir.Path("script"), "--interactive", "--transcript",
                                     dir.Path("transcript")};
    if (GetParam() == Via::kPty) {
      args.insert(args.end(), {"--link", Link()});
    } else {
      args.insert(args.end(), {"--tcp", "0", "--port-file", dir.Path("port")});
    }
    sim = std::make_unique<SimProcess>(args, dir.Path("err"), true);
    if (GetParam() == Via::kPty) {
      ASSERT_TRUE(WaitForPath(Link())) << ReadFile(dir.Path("err"));
    } else {
      port = WaitForPortFile(dir.Path("port"));
      ASSERT_GT(port, 0) << ReadFile(dir.Path("err"));
    }
  }

  // Opens the station's end.
  std::unique_ptr<StationPort> Open() {
    if (GetParam() == Via::kPty) return std::make_unique<StationPort>(Link());
    return std::make_unique<StationPort>("127.0.0.1", port);
  }

  // Opens the station's end once the device is back; null after 10 s. (A
  // probe of the TCP port would itself be taken for the station.)
  std::unique_ptr<StationPort> OpenWhenBack() {
    for (int i = 0; i < 1000; ++i) {
      try {
        return Open();
      } catch (const std::runtime_error&) {
        std::this_thread::sleep_for(milliseconds(10));
      }
    }
    return nullptr;
  }

  std::string Link() const { return dir.Path("tnc"); }

  TempDir dir;
  std::unique_ptr<SimProcess> sim;
  int port = 0;
};

TEST_P(ViaTest, HangupMakesTheDeviceVanishUntilItIsRestored) {
  Start(
      "wait-open 10\nwait-command ECHO 10\nconnect W1AW\nwait-for cut 10\nhangup\n"
      "send while gone\nwait-for back 20\nsend welcome back\nexit\n");
  std::string seen;
  std::unique_ptr<StationPort> station = Open();
  Boot(*station, seen);
  ASSERT_TRUE(station->ReadUntil(seen, "*** CONNECTED to W1AW\r\n")) << seen;
  station->Write("cut\r");

  // What the station sees: end of file on its open port, and no device.
  pollfd p{station->fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1) << ReadFile(dir.Path("err"));
  char byte;
  ssize_t n = read(station->fd(), &byte, 1);
  EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << n << " " << errno;
  struct stat st {};
  if (GetParam() == Via::kPty) {
    EXPECT_NE(p.revents & POLLHUP, 0);
    EXPECT_EQ(write(station->fd(), "x", 1), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_NE(lstat(Link().c_str(), &st), 0) << "the link is still there";
  } else {
    EXPECT_FALSE(Accepts(port)) << ReadFile(dir.Path("err"));
  }

  sim->Type("/restore");
  // The TNC kept its link; what it said meanwhile waited for the device.
  station = OpenWhenBack();
  ASSERT_TRUE(station) << ReadFile(dir.Path("err"));
  seen.clear();
  ASSERT_TRUE(station->ReadUntil(seen, "while gone\r\n")) << seen;
  station->Write("back\r");
  ASSERT_TRUE(station->ReadUntil(seen, "welcome back\r\n")) << seen;
  EXPECT_EQ(sim->Wait(), 0) << ReadFile(dir.Path("err"));
}

TEST_P(ViaTest, StallBacksUpTheStationsWritesUntilTheTncReadsAgain) {
  Start("wait-open 10\nwait-command ECHO 10\nstall 3\n");
  std::string seen;
  std::unique_ptr<StationPort> station = Open();
  int fd = station->fd();
  if (GetParam() == Via::kTcp) {
    int small = 16384;  // the station's own buffer would hold megabytes
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  }
  // The stall begins with the ECHO command, before its prompt is sent.
  Boot(*station, seen);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string chunk(1024, 'x');
  std::size_t written = 0;
  for (pollfd p{fd, POLLOUT, 0}; written < (8u << 20);) {
    ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == ENOTSOCK) n = write(fd, chunk.data(), chunk.size());
    if (n > 0) written += static_cast<std::size_t>(n);
    if (n < 0 && poll(&p, 1, 500) == 0) break;
  }
  EXPECT_GT(written, 1000u);
  EXPECT_LT(written, GetParam() == Via::kPty ? (1u << 20) : (4u << 20));
  EXPECT_EQ(StationBytes(ReadTranscript(dir.Path("transcript"))), "***ECHO OFF\r");

  // When the stall ends, everything the station wrote arrives.
  std::string expected = "***ECHO OFF\r" + std::string(written, 'x');
  bool all = false;
  for (int i = 0; i < 1000 && !all; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
    all = StationBytes(ReadTranscript(dir.Path("transcript"))).size() >= expected.size();
  }
  EXPECT_EQ(StationBytes(ReadTranscript(dir.Path("transcript"))), expected);
}

INSTANTIATE_TEST_SUITE_P(Links, ViaTest, ::testing::Values(Via::kPty, Via::kTcp), [](const auto& info) {
  return std::string(info.param == Via::kPty ? "Pty" : "Tcp");
});

// Reads until `text` comes and consumes `pending` through it; `before`
// gets what came ahead of it.
bool Take(StationPort& port, std::string& pending, const std::string& text, std::string* before = nullptr) {
  if (!port.ReadUntil(pending, text)) {
    ADD_FAILURE() << "waited for " << ::testing::PrintToString(text) << " in "
                  << ::testing::PrintToString(pending.substr(0, 400));
    return false;
  }
  std::size_t at = pending.find(text);
  if (before) *before = pending.substr(0, at);
  pending.erase(0, at + text.size());
  return true;
}

TEST(Pk232SimPeerTest, TwoLinkedSimulatorsCarryALinkBetweenTwoStations) {
  TempDir dir;
  dir.Put("script-b", "wait-command MY 20\nconnect AAA\nwait-for bye 20\ndisconnect\n");
  SimProcess a({"--link", dir.Path("a"), "--peer-listen", "0", "--peer-port-file", dir.Path("peer"),
                "--mycall", "AAA", "--guard-ms", "200"},
               dir.Path("err-a"));
  int peer = WaitForPortFile(dir.Path("peer"));
  ASSERT_GT(peer, 0) << ReadFile(dir.Path("err-a"));
  SimProcess b({"--link", dir.Path("b"), "--peer", "127.0.0.1:" + std::to_string(peer), "--mycall", "BBB",
                "--script", dir.Path("script-b")},
               dir.Path("err-b"));
  ASSERT_TRUE(WaitForPath(dir.Path("a")) && WaitForPath(dir.Path("b")));
  ASSERT_TRUE(WaitForText(dir.Path("err-b"), "linked to the peer")) << ReadFile(dir.Path("err-b"));
  StationPort sa(dir.Path("a")), sb(dir.Path("b"));
  std::string atA, atB, upload, received;
  Boot(sa, atA);
  Boot(sb, atB);
  atA.clear();
  atB.clear();

  // A's station connects; each sees the other's call where the TNC puts it.
  sa.Write("C BBB\r");
  ASSERT_TRUE(Take(sa, atA, "\r\n*** CONNECTED to BBB\r\n"));
  ASSERT_TRUE(Take(sb, atB, "\r\n*** CONNECTED to AAA\r\n"));
  EXPECT_EQ(atA + atB, "");
  sa.Write("hello B\r");
  ASSERT_TRUE(Take(sb, atB, "hello B\r\n"));
  sb.Write("hi A\r");
  ASSERT_TRUE(Take(sa, atA, "hi A\r\n"));

  // A binary upload in transparent mode, then A's escape, which stays with A.
  for (StationPort* s : {&sa, &sb}) s->Write("\x03T\r");
  ASSERT_TRUE(Take(sa, atA, "\r\ncmd:"));
  ASSERT_TRUE(Take(sb, atB, "\r\ncmd:"));
  std::this_thread::sleep_for(milliseconds(300));
  for (int i = 0; i < 20480; ++i) upload.push_back(static_cast<char>(i % 256));
  sa.Write(upload);
  std::this_thread::sleep_for(milliseconds(400));  // the guard time is 200 ms
  sa.Write("\x03\x03\x03");
  ASSERT_TRUE(Take(sa, atA, "\r\ncmd:"));
  sa.Write("D\r");
  ASSERT_TRUE(Take(sa, atA, "\r\n*** DISCONNECTED\r\ncmd:"));
  ASSERT_TRUE(Take(sb, atB, "*** DISCONNECTED\r\ncmd:", &received));
  EXPECT_TRUE(received == upload) << received.size() << " bytes, not the " << upload.size() << " sent";
  EXPECT_EQ(atA + atB, "");

  // B's script connects when B's station gives MY, and disconnects when
  // B's station says "bye".
  sb.Write("MY\r");
  ASSERT_TRUE(Take(sb, atB, "\r\nMYCALL BBB\r\ncmd:\r\n*** CONNECTED to AAA\r\n"));
  ASSERT_TRUE(Take(sa, atA, "\r\n*** CONNECTED to BBB\r\n"));
  sb.Write("bye\r");
  ASSERT_TRUE(Take(sa, atA, "bye\r\n*** DISCONNECTED\r\ncmd:"));
  ASSERT_TRUE(Take(sb, atB, "*** DISCONNECTED\r\ncmd:"));
  EXPECT_EQ(atA + atB, "");

  // A link ends on both sides when the other simulator goes away.
  sa.Write("C BBB\r");
  ASSERT_TRUE(Take(sb, atB, "\r\n*** CONNECTED to AAA\r\n"));
  ASSERT_TRUE(Take(sa, atA, "\r\n*** CONNECTED to BBB\r\n"));
  b.Signal(SIGTERM);
  EXPECT_EQ(b.Wait(), 0);
  ASSERT_TRUE(Take(sa, atA, "*** DISCONNECTED\r\ncmd:"));
}

}  // namespace
}  // namespace pk232sim
