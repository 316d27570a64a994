// End-to-end over real AX.25: the built dorvale on Direwolf A through its
// agw: port, the other stations played by pk232sim --agw-remote on
// Direwolf B, the two Direwolfs hearing each other through PulseAudio in a
// network namespace of their own (support/direwolf_pair.h). As a user sees
// it: the mailbox, a binary file, the mail alert, Terminal Mode, and the
// server going away. (No server at all is with the tcp: port's test.) The pauses of the data file are the
// usual ones: the TNC's escape from transparent mode wants its guard time of a second.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/direwolf_pair.h"
#include "support/mailbox_run.h"
#include "support/sim_process.h"
#include "support/station_run.h"

namespace dorvale::testing {
namespace {

using pk232sim::testing::ReadFile;
using pk232sim::testing::SimProcess;

// The station on A: N0CALL, which is also the owner whose mail beacons
// announce; the rest as the defaults have it.
std::vector<std::string> StationOnA(const DirewolfPair& pair) {
  std::vector<std::string> data = DefaultDataLines("agw:127.0.0.1:" + std::to_string(pair.agwA()));
  data[0] = "N0CALL";
  data[15] = "MY N0CALL";
  // An idle limit of 2 minutes (12000 passes), whose pause stays over the
  // TNC's guard time (1.2 s): a binary reception, which the sender's end
  // text does not end by itself (it has no line feed), ends there.
  data[32] = "2400";
  return data;
}

// Starts pk232sim on B playing `script` (written into the pair's
// directory), its remotes' call W1AW, the station's N0CALL.
std::unique_ptr<SimProcess> RemotesOnB(const DirewolfPair& pair, const std::string& script) {
  pair.dir().Put("remote.script", script);
  return std::make_unique<SimProcess>(
      std::vector<std::string>{"--agw-remote", "127.0.0.1:" + std::to_string(pair.agwB()), "--script",
                               pair.dir().Path("remote.script"), "--exit-after-script", "--strict",
                               "--mycall", "N0CALL", "--agw-call", "W1AW"},
      pair.dir().Path("remote.err"), false, pair.netns());
}

// What a failure message needs: the remotes' notes and both TNCs' logs.
std::string Logs(const DirewolfPair& pair) {
  return "--- remotes\n" + ReadFile(pair.dir().Path("remote.err")) + "--- A\n" + pair.LogA() + "--- B\n" +
         pair.LogB();
}

// Waits until the station directory's `name` holds `contents`.
bool WaitContents(const StationRun& run, const std::string& name, const std::string& contents,
                  double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (run.dir().Get(name) != contents) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Initialises the TNC (menu 1), then enters Wait For Mail (menu 2), as a
// user does; with no transcript, the screen tells when the initialisation
// is over.
bool WaitForMail(StationRun& run) {
  if (!run.WaitScreen(AtMenu, 20)) return false;
  run.Type("1\r");
  if (!run.WaitText("ATTEMPTING TO INITIALIZE TNC", 20) || !run.WaitScreen(AtMenu, 30)) return false;
  run.Type("2\r");
  return run.WaitScreen([](const ScreenDump& d) { return !d.Has("CHOICE ?"); }, 20);
}

// Escapes a text for a script's quoted wait-for.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) out += c == '\r' ? std::string("\\r") : std::string(1, c);
  return out + "\"";
}

// The greeting as it reaches the caller over the air: each line the station
// writes (its crlf, then CR) is one frame with its CR; the line feed stays in
// the TNC, as a PK-232's does in converse mode.
const std::string kGreetingOnTheAir =
    "\r\r"
    "Ready to receive mail!\r\r\r"
    "For ASCII END text with /EX as the last line\r\r\r"
    "For binary file send  /B FILENAME.EXT  now!\r\r\r";

TEST(AgwDirewolfEndToEndTest, ACallerOnBLeavesMailAndAFileAndABeaconRaisesTheAlert) {
  DirewolfPair pair;
  DORVALE_NEED_PAIR(pair);
  // What a binary upload sends: the file, then the end text.
  const std::string file = MarkerFreeBytes(4096, 18);
  pair.dir().Put("TEST.BIN", file);
  StationRun run(StationOnA(pair), OnAir{pair.netns()});
  ASSERT_TRUE(WaitForMail(run));

  const std::string lines[] = {"FIRST LINE", "SECOND LINE", "THIRD, WITH A COMMA", "FOURTH LINE",
                               "FIFTH AND LAST"};
  std::string script = "connect W1AW\nwait-for " + Quoted(kGreetingOnTheAir) + " 120\n";
  for (const std::string& line : lines) script += "send " + line + "\n";
  script +=
      "send /EX\n"
      "wait-for \"\\rMAIL RECEIVED AT N0CALL FROM W1AW.100\\r\\r\\rPlease disconnect\\r\" 120\n"
      "disconnect\npause 3\n"
      "connect W1AW\nwait-for \"now!\\r\\r\\r\" 120\n"
      "send /B TEST.BIN\nwait-for \"TEST.BIN Open - ready to receive BINARY FILE\\r\" 120\npause 2\n"
      "send-file " +
      pair.dir().Path("TEST.BIN") +
      "\nsend *** DISCONNECTED\n"
      "wait-for \"TEST.BIN Received\\r\\rPlease disconnect\\r\" 300\n"
      "disconnect\npause 3\n"
      "beacon Mail for N0CALL\npause 5\n";
  std::unique_ptr<SimProcess> remotes = RemotesOnB(pair, script);

  std::string mail;
  for (const std::string& line : lines) mail += line + "\r\n";
  EXPECT_TRUE(WaitContents(run, "W1AW.100", mail, 180)) << run.dir().Get("W1AW.100") << Logs(pair);
  EXPECT_TRUE(run.WaitText("MAIL RECEIVED FROM W1AW.100", 30));
  EXPECT_TRUE(WaitContents(run, "TEST.BIN", file, 300)) << Logs(pair);
  EXPECT_TRUE(run.WaitText("TEST.BIN CLOSED", 200)) << Logs(pair);
  // Every wait of the remotes' strict script was met: the greeting came
  // byte for byte, the receipt, and "Received" for the file.
  EXPECT_EQ(remotes->Wait(300), 0) << Logs(pair);
  EXPECT_TRUE(run.WaitText("!!!!! Mail is waiting on Mail", 30)) << Logs(pair);
  EXPECT_NE(run.dir().Get("Mail").find("Mail for N0CALL\r\n"), std::string::npos) << run.dir().Get("Mail");
  run.LeaveLoopAndExit();
}

TEST(AgwDirewolfEndToEndTest, TerminalModeConnectsConversesAndDisconnectsAndAnAbsentCallFails) {
  // Few and quick retries, so that the absent call gives up in seconds.
  DirewolfPair pair(DirewolfSettings{.retry = 3, .frackSeconds = 2});
  DORVALE_NEED_PAIR(pair);
  StationRun run(StationOnA(pair), OnAir{pair.netns()});
  ASSERT_TRUE(run.EnterTerminalMode());
  run.Type("*\r");
  ASSERT_TRUE(run.WaitText("cmd:", 20));
  run.Type("ECHO OFF\r");
  run.Type("MY N0CALL\r");
  std::unique_ptr<SimProcess> remotes =
      RemotesOnB(pair, "wait-for \"hello from N0CALL\\r\" 120\nsend hi from W1AW\nwait-for \"73\\r\" 120\n");

  run.Type("C W1AW\r");
  ASSERT_TRUE(run.WaitText("*** CONNECTED to W1AW", 60)) << Logs(pair);
  run.Type("hello from N0CALL\r");
  ASSERT_TRUE(run.WaitText("hi from W1AW", 60)) << Logs(pair);
  run.Type("73\r");
  run.Type("\x03");
  run.Type("D\r");
  EXPECT_TRUE(run.WaitText("*** DISCONNECTED", 60)) << Logs(pair);
  EXPECT_EQ(remotes->Wait(120), 0) << Logs(pair);

  // Nobody on the air answers to K9ZZZ: the PK-232's failure report.
  ScreenDump d;
  run.Type("C K9ZZZ\r");
  EXPECT_TRUE(run.WaitScreen(
      [](const ScreenDump& s) { return s.Has("*** retry count exceeded") && s.Has("cmd:"); }, 120, &d))
      << Logs(pair);
  run.LeaveLoopAndExit();
}

TEST(AgwDirewolfEndToEndTest, TheServerGoingAwayMidMailIsReportedAndRetriedWithTheMailKept) {
  DirewolfPair pair;
  DORVALE_NEED_PAIR(pair);
  StationRun run(StationOnA(pair), OnAir{pair.netns()});
  ASSERT_TRUE(WaitForMail(run));
  std::unique_ptr<SimProcess> remotes = RemotesOnB(
      pair,
      "connect W1AW\nwait-for \"now!\\r\\r\\r\" 120\nsend FIRST LINE\nsend SECOND LINE\nwait-for never 600\n");
  ASSERT_TRUE(WaitContents(run, "W1AW.100", "FIRST LINE\r\nSECOND LINE\r\n", 180)) << Logs(pair);

  pid_t a = std::atoi(pair.dir().Get("pair/a/direwolf.pid").c_str());
  ASSERT_GT(a, 0);
  ASSERT_EQ(kill(a, SIGKILL), 0);
  // Waiting for mail, the station reports the failure and tries the port
  // again until a key is pressed.
  ScreenDump shown;
  ASSERT_TRUE(run.WaitScreen(
      [](const ScreenDump& d) {
        return d.Has("Serial port: Device I/O error: agw: the AGW server closed") &&
               d.Row(25).rfind("Opening the serial port again in ", 0) == 0;
      },
      30, &shown))
      << shown.Row(23) << "\n"
      << shown.Row(25);
  EXPECT_EQ(run.dir().Get("W1AW.100"), "FIRST LINE\r\nSECOND LINE\r\n") << "every whole line is kept";
  run.Type(" ");
  ASSERT_TRUE(run.WaitScreen(AtMenu, 10));
  run.Type("0\r");
  EXPECT_EQ(run.WaitExit(), 0);
}

}  // namespace
}  // namespace dorvale::testing
