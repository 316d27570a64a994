// End-to-end: the built dorvale with its TNC across the network, reached
// over a loopback TCP connection to pk232sim --tcp, as a station reaches a
// serial server (ser2net, socat) at its antenna; and where nothing answers,
// for tcp: and agw: alike.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "base/scope_guard.h"
#include "support/mailbox_fixture.h"
#include "support/mailbox_run.h"

namespace dorvale::testing {
namespace {

using std::chrono::steady_clock;

// Waits for the simulator's TNC to be set up, and a moment more for the
// station to reach Wait For Mail.
const std::string kAfterInit = "wait-command RESTART 60\npause 1\n";

// Counts the lines of the simulator's notes that hold `text`.
int NotesHolding(const StationRun& run, const std::string& text) {
  std::istringstream notes(run.dir().Get("sim.err"));
  int count = 0;
  for (std::string line; std::getline(notes, line);) count += line.find(text) != std::string::npos;
  return count;
}

// Returns how long `f` took, in seconds.
template <typename F>
double SecondsFor(F f) {
  auto start = steady_clock::now();
  f();
  return std::chrono::duration<double>(steady_clock::now() - start).count();
}

TEST(TcpPortEndToEndTest, TheDemonstrationRunsOverTcpOnOneConnection) {
  // The demonstration's data file and script, with their real pauses, the
  // port being the simulator's TCP port.
  StationRun run(DemonstrationLines("tcp:127.0.0.1:@TCP@"), DemonstrationScript());
  ASSERT_TRUE(StartWaitingForMail(run));
  ASSERT_TRUE(run.WaitSent("DEMO.BIN Received\r\n\rPlease disconnect\r", 120));
  EXPECT_EQ(run.dir().Get("W1AW.100"), kDemonstrationMail);
  EXPECT_EQ(run.dir().Get("DEMO.BIN"), kDemonstrationBinary);
  EXPECT_NE(run.dir().Get("Mail"), "<missing>") << "the beacon's alert";
  // The initialisation closed the port and Wait For Mail opened it again,
  // and the transparent mode's escape reached the TNC: all on the one
  // connection.
  EXPECT_EQ(NotesHolding(run, "station connected at tcp:127.0.0.1:"), 1) << run.dir().Get("sim.err");
  run.LeaveLoopAndExit();
}

TEST(TcpPortEndToEndTest, TheSimulatorStoppedMidMailIsError57WithTheMailKept) {
  std::vector<std::string> lines = QuickMailboxLines();
  lines[3] = "tcp:127.0.0.1:@TCP@:9600,N,8,1,CS0,RB15360";
  StationRun run(lines, kAfterInit +
                            "connect W1AW\nwait-for now! 30\nsend first line\n"
                            "send second line\nwait-for never 600\n");
  ASSERT_TRUE(StartWaitingForMail(run));
  const std::string partial = "FIRST LINE\r\nSECOND LINE\r\n";
  for (int i = 0; i < 1000 && run.dir().Get("W1AW.100") != partial; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(run.dir().Get("W1AW.100"), partial);

  ASSERT_EQ(kill(run.simulatorPid(), SIGKILL), 0);
  ScreenDump shown;
  ASSERT_TRUE(run.WaitScreen(
      [](const ScreenDump& d) { return d.Has("Serial port: Device I/O error: tcp: "); }, 20, &shown))
      << shown.Row(23);
  EXPECT_TRUE(run.WaitScreen(
      [](const ScreenDump& d) { return d.Has("Serial port: Device unavailable: connection refused"); }, 20,
      &shown))
      << "the attempts to connect again: " << shown.Row(23);
  EXPECT_EQ(shown.Row(25).rfind("Opening the serial port again in ", 0), 0u) << shown.Row(25);
  EXPECT_EQ(run.dir().Get("W1AW.100"), partial) << "the partial mail is kept";
  run.Type(" ");
  ASSERT_TRUE(run.WaitScreen(AtMenu, 10));
  run.Type("0\r");
  EXPECT_EQ(run.WaitExit(), 0);
}

TEST(TcpPortEndToEndTest, CallersQueuedBehindAFarEndThatStopsReadingAndClosesAreAllStored) {
  // The far end stops reading, the callers queue up, and the station's
  // writes (long greetings) soon find no room; then the far end closes with
  // the station's bytes unread, and comes back. Most of what the callers
  // sent has already arrived in the station's socket (the port's buffer is
  // small): none of it may be lost, and no key is pressed.
  QueuedCallers callers(200);
  StationRun run(callers.DataLines("tcp:127.0.0.1:@TCP@:9600,N,8,1,CS0,RB1024"),
                 kAfterInit + "stall\n" + callers.Script() + "pause 4\nhangup\npause 2\nresume\nrestore\n");
  ASSERT_TRUE(StartWaitingForMail(run));
  EXPECT_TRUE(run.WaitText("Serial port: Device I/O error: tcp: ", 60)) << run.Screen().Row(23);
  EXPECT_TRUE(run.WaitReopened("Serial port: Device I/O error: tcp: ", 30)) << run.dir().Get("dorvale.log");
  EXPECT_TRUE(run.WaitSent(DefaultReceipt(callers.LastFile()), 60)) << "the last caller's receipt";
  std::string first;
  EXPECT_EQ(callers.Wrong(run.dir(), &first), 0) << "callers not stored exactly, the first: " << first;
  run.LeaveLoopAndExit();
}

TEST(TcpPortEndToEndTest, NoTncToReachIsError68WithTheReasonAtOnce) {
  // Bound and not listening: a connection to it is refused, and nobody else
  // takes the port meanwhile.
  UniqueFd closed(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ASSERT_EQ(bind(closed.Get(), reinterpret_cast<sockaddr*>(&a), length), 0);
  getsockname(closed.Get(), reinterpret_cast<sockaddr*>(&a), &length);
  struct Case {
    std::string port, reason;
  };
  // A label longer than 63 characters is refused by the system's resolver
  // itself, so the unknown name never leaves the machine. An AGW server is
  // reached the same way.
  const std::string refused = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  const Case cases[] = {
      {"tcp:" + refused + ":9600,N,8,1,CS0,OP20000", "connection refused (127.0.0.1:"},
      {"tcp:" + std::string(64, 'q') + ".invalid:4001:9600,N,8,1,CS0,OP20000", "unknown host (qqqq"},
      {"agw:" + refused + ":9600,N,8,1,CS0,OP20000", "connection refused (127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    StationRun run(DefaultDataLines(c.port));
    ASSERT_TRUE(run.WaitScreen(AtMenu, 20));
    ScreenDump shown;
    double took = SecondsFor([&] {
      run.Type("3\r");
      EXPECT_TRUE(run.WaitScreen(
          [](const ScreenDump& d) { return d.Row(25).find("(hit any key)") != std::string::npos; }, 15,
          &shown));
    });
    // The row has room for the start of the reason; the log keeps it whole.
    EXPECT_NE(shown.Row(25).find("Serial port: Device unavailable: " + c.reason.substr(0, 12)),
              std::string::npos)
        << shown.Row(25);
    EXPECT_NE(shown.Row(25).find("(see dorvale.log)  (hit any key)"), std::string::npos) << shown.Row(25);
    EXPECT_NE(run.dir().Get("dorvale.log").find("Serial port: Device unavailable: " + c.reason),
              std::string::npos)
        << run.dir().Get("dorvale.log");
    EXPECT_LT(took, 10) << "a refusal or an unknown name does not wait out OP20000";
    run.Type(" ");
    EXPECT_TRUE(run.WaitScreen(AtMenu, 10));
    run.Type("0\r");
    EXPECT_EQ(run.WaitExit(), 0);
  }
}

}  // namespace
}  // namespace dorvale::testing
