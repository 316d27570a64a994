// End-to-end: the built dorvale in a pseudo-terminal against pk232sim.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <signal.h>

#include "support/proc_stats.h"
#include "support/station_run.h"

namespace dorvale::testing {
namespace {

using pk232sim::Chunk;

std::vector<std::string> SimulatorStation(const std::string& options = "CS60000,RB15360") {
  return DefaultDataLines("@LINK@:9600,N,8,1," + options);
}

TEST(EndToEndTest, StartsWithBannerAndMenuAndExitsOnZero) {
  StationRun run({});
  ScreenDump d;
  ASSERT_TRUE(run.WaitScreen(AtMenu, 10, &d)) << "no menu";
  EXPECT_EQ(d.Row(6), std::string(27, ' ') + "N0CALL  DORVALE6");
  EXPECT_EQ(d.Row(8), std::string(30, ' ') + "PK232 MAILBOX");
  EXPECT_EQ(d.Row(24), "            CHOICE ?");
  EXPECT_EQ(d.cursorRow, 24);
  EXPECT_EQ(d.cursorColumn, 22);
  run.Type("0\r");
  EXPECT_EQ(run.WaitExit(), 0);
}

TEST(EndToEndTest, InitializeTncSendsTheListWithItsPauses) {
  StationRun run(SimulatorStation());
  ASSERT_TRUE(run.WaitScreen(AtMenu, 10));
  run.Type("1\r");
  ASSERT_TRUE(run.WaitSent("RESTART\r", 15));
  std::vector<Chunk> sent;
  for (const Chunk& c : run.Transcript())
    if (c.dir == '>') sent.push_back(c);
  std::string bytes;
  for (const Chunk& c : sent) bytes += c.bytes;
  EXPECT_EQ(bytes, "***ECHO OFF\rMY PK232\rAWLEN 8\rPARITY 0\rRESTART\r");
  // The three autobaud characters come a medium pause (0.25 s) apart, the
  // first command two pauses after the last of them.
  std::vector<double> starTimes;
  double echoTime = 0;
  for (const Chunk& c : sent) {
    for (char ch : c.bytes)
      if (ch == '*') starTimes.push_back(c.seconds);
    if (c.bytes.find("ECHO OFF") != std::string::npos) echoTime = c.seconds;
  }
  ASSERT_EQ(starTimes.size(), 3u);
  EXPECT_NEAR(starTimes[1] - starTimes[0], 0.25, 0.12);
  EXPECT_NEAR(starTimes[2] - starTimes[1], 0.25, 0.12);
  EXPECT_NEAR(echoTime - starTimes[2], 0.5, 0.2);
  EXPECT_TRUE(run.WaitScreen(AtMenu, 10)) << "the menu returns";
  run.Type("0\r");
  EXPECT_EQ(run.WaitExit(), 0);
}

TEST(EndToEndTest, APortThatCannotBeUsedIsReportedAndTheProgramGoesOn) {
  for (const char* port : {"/nonexistent/ttyUSB9:9600,N,8,1", "/dev/null:9600,N,8,1"}) {
    std::vector<std::string> lines = DefaultDataLines(port);
    StationRun run(lines);
    ASSERT_TRUE(run.WaitScreen(AtMenu, 10));
    run.Type("1\r");
    ScreenDump d;
    EXPECT_TRUE(
        run.WaitScreen([](const ScreenDump& s) { return s.Row(25).find("Serial port: ") == 0; }, 10, &d))
        << port;
    EXPECT_EQ(d.reverse.at(24).substr(0, 12), std::string(12, 'r')) << "in reverse video";
    run.Type(" ");
    EXPECT_TRUE(run.WaitScreen(AtMenu, 10)) << port;
    run.Type("3\r");
    EXPECT_TRUE(run.WaitScreen([](const ScreenDump& s) { return s.Row(25).find("Serial port: ") == 0; }, 10))
        << "Terminal Mode without a port: " << port;
    run.Type(" ");
    EXPECT_TRUE(run.WaitScreen(AtMenu, 10));
    run.Type("0\r");
    EXPECT_EQ(run.WaitExit(), 0) << port;
  }
}

TEST(EndToEndTest, AMessageOfTheProgramsOwnStaysUntilAKeyBeforeTheMenuReturns) {
  // Opens a log with the default name from the menu.
  auto openLog = [](StationRun& run) {
    run.Type("4\r");
    ASSERT_TRUE(run.WaitText("Enter log File Name OR Q to return to com mode: ?"));
    run.Type("\r");
    ASSERT_TRUE(
        run.WaitScreen([](const ScreenDump& d) { return AtMenu(d) && !d.Has("PACKETLG.100 open"); }, 10));
  };
  struct Case {
    const char* what;
    std::string port;
    std::function<void(StationRun&)> reach;
    std::string message;
    bool waits;  // false: a notice the description gives, which keeps its pause
  };
  const Case cases[] = {
      {"a capture that cannot be created", "@LINK@:9600,N,8,1",
       [](StationRun& run) {
         run.Type("4\r");
         ASSERT_TRUE(run.WaitText("Enter log File Name OR Q to return to com mode: ?"));
         run.Type("nodir/x\r");
       },
       "Capture not opened, nodir/X.100 not created: Path not found", true},
      {"an upload stopped by the port", "/nonexistent/ttyUSB9:9600,N,8,1",
       [](StationRun& run) {
         run.Type("8\r");
         ASSERT_TRUE(run.WaitText("Enter B for binary upload"));
         run.Type("x");
         ASSERT_TRUE(run.WaitText("ENTER name of file to UPLOAD: ?"));
         run.Type("notes.txt\r");
       },
       "UPLOAD STOPPED, nothing sent: notes.txt", true},
      {"a log the initialisation closed", "@LINK@:9600,N,8,1",
       [&](StationRun& run) {
         openLog(run);
         run.Type("1\r");
       },
       "PACKETLG.100 closed", true},
      {"a log closed from the menu", "@LINK@:9600,N,8,1",
       [&](StationRun& run) {
         openLog(run);
         run.Type("5\r");
       },
       "PACKETLG.100 closed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StationRun run(DefaultDataLines(c.port));
    ASSERT_TRUE(run.WaitScreen(AtMenu, 10));
    c.reach(run);
    if (!c.waits) {
      EXPECT_TRUE(run.WaitText(c.message, 10));
      EXPECT_TRUE(run.WaitScreen([&](const ScreenDump& d) { return AtMenu(d) && !d.Has(c.message); }, 5))
          << "the menu comes back by itself";
    } else {
      ScreenDump d;
      auto waiting = [&](const ScreenDump& s) {
        return s.Has(c.message) && s.Row(25) == "HIT any KEY to continue";
      };
      EXPECT_TRUE(run.WaitScreen(waiting, 20, &d)) << "row 24: " << d.Row(24) << "; row 25: " << d.Row(25);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      EXPECT_TRUE(waiting(run.Screen())) << "still there a second later";
      run.Type(" ");
      EXPECT_TRUE(run.WaitScreen([&](const ScreenDump& s) { return AtMenu(s) && !s.Has(c.message); }, 10));
    }
    run.Type("0\r");
    EXPECT_EQ(run.WaitExit(), 0);
  }
}

TEST(EndToEndTest, TerminalModeSendsTypedLinesAndShowsTheTnc) {
  StationRun run(SimulatorStation(), "wait-for HELLO 20\nconnect W1AW\nsend good morning\n");
  ASSERT_TRUE(run.WaitScreen(AtMenu, 10));
  run.Type("3\r");
  ASSERT_TRUE(run.WaitText("Com Mode>"));
  run.Type("*");  // autobaud: the simulator answers with its prompt
  run.Type("\r");
  EXPECT_TRUE(run.WaitText("cmd:")) << "the prompt is shown as it arrives";
  run.Type("CONV\r");
  for (char c : std::string("HELLO\r")) run.Type(std::string(1, c));
  EXPECT_TRUE(run.WaitSent("HELLO\r"));
  EXPECT_TRUE(run.WaitText("*** CONNECTED to W1AW"));
  EXPECT_TRUE(run.WaitText("good morning"));
  std::size_t before = pk232sim::StationBytes(run.Transcript()).size();
  run.Type("\x03");
  ASSERT_TRUE(run.WaitSent("\x03"));
  std::string after = pk232sim::StationBytes(run.Transcript()).substr(before);
  EXPECT_EQ(after, "\x03") << "Ctrl-C first is the single byte 3";
  run.Alt('h');
  EXPECT_TRUE(run.WaitText("Help Menu for control commands while in Communications mode"));
  run.Alt('q');
  EXPECT_TRUE(run.WaitScreen(AtMenu, 10));
  run.Type("0\r");
  EXPECT_EQ(run.WaitExit(), 0);
}

TEST(EndToEndTest, WaitForMailRaisesTheAlertOnceForTheOwner) {
  StationRun run(SimulatorStation(),
                 "pause 2\nbeacon Mail for N0CALL\npause 0.5\nbeacon Mail for N0CALL\n"
                 "beacon Mail for n0call\nbeacon Varnholt BBS: N0CALL\n");
  ASSERT_TRUE(run.WaitScreen(AtMenu, 10));
  run.Type("2\r");
  ASSERT_TRUE(run.WaitText("Mail Mode>  Waiting for Mail for   N0CALL   hit Alt Q to return to menu"));
  EXPECT_TRUE(run.WaitText("!!!!! Mail is waiting on Mail", 15));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::string alert = run.dir().Get("Mail");
  EXPECT_EQ(alert.substr(0, 17 + 14), "Mail for N0CALL\r\n" + std::string(14, ' '));
  EXPECT_EQ(alert.size(), 17u + 14 + 10 + 4 + 8 + 2);
  EXPECT_EQ(run.dir().Get("Varnholt_BBS_"), "<missing>");
  run.Type("\b");  // any key redraws the monitoring screen
  EXPECT_TRUE(run.WaitText("Mail has mail"));
  int alerts = 0;
  for (const std::string& row : run.Screen().rows) alerts += row.find("!!!!!") != std::string::npos;
  EXPECT_EQ(alerts, 1) << "the second beacon raised nothing";
  run.Alt('q');
  EXPECT_TRUE(run.WaitScreen(AtMenu, 10));
  run.Type("0\r");
  EXPECT_EQ(run.WaitExit(), 0);
}

TEST(EndToEndTest, CtrlCAtAPromptBreaksOffAndEnds) {
  StationRun run({});
  ASSERT_TRUE(run.WaitScreen(AtMenu, 10));
  run.Type("12\x03");
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_TRUE(run.Screen().Has("            CHOICE ? 12*Break*"));
}

TEST(EndToEndTest, ASignalEndsTheProgramInOrder) {
  for (int sig : {SIGTERM, SIGHUP}) {
    StationRun run(SimulatorStation());
    ASSERT_TRUE(run.EnterTerminalMode());
    kill(run.pid(), sig);
    EXPECT_EQ(run.WaitExit(5), 128 + sig) << "signal " << sig;
  }
}

TEST(EndToEndTest, WaitingForMailCostsNothing) {
  StationRun run(SimulatorStation());
  ASSERT_TRUE(run.WaitScreen(AtMenu, 10));
  run.Type("2\r");
  ASSERT_TRUE(run.WaitText("Monitoring:"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double before = CpuSeconds(run.pid());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  double used = CpuSeconds(run.pid()) - before;
  EXPECT_LT(used, 0.03) << "under 1% of one core";
  run.Alt('q');
  ASSERT_TRUE(run.WaitScreen(AtMenu, 10));
  before = CpuSeconds(run.pid());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_LT(CpuSeconds(run.pid()) - before, 0.02) << "the menu prompt sleeps too";
  run.Type("0\r");
  EXPECT_EQ(run.WaitExit(), 0);
}

TEST(EndToEndTest, ABurstWhileTheProgramIsBusyArrivesWholeAndInOrder) {
  // 100 000 bytes of numbered lines arrive while the station is stopped
  // (as busy as a program can be); once it runs again they are all shown,
  // in order.
  std::string burst;
  int lines = 0;
  while (burst.size() < 100000) {
    char line[64];
    std::snprintf(line, sizeof line, "line %05d of the burst, in order\r\n", ++lines);
    burst += line;
  }
  StationRun run(SimulatorStation("CS60000,RB15360"), "wait-for GO 60\nsend-file @DIR@/burst.txt\n");
  run.dir().Put("burst.txt", burst);
  ASSERT_TRUE(run.EnterConverse());
  for (char c : std::string("GO\r")) run.Type(std::string(1, c));
  ASSERT_TRUE(run.WaitSent("GO\r"));
  kill(run.pid(), SIGSTOP);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  kill(run.pid(), SIGCONT);
  char last[64];
  std::snprintf(last, sizeof last, "line %05d of the burst, in order", lines);
  ScreenDump d;
  ASSERT_TRUE(run.WaitScreen([&](const ScreenDump& s) { return s.Has(last); }, 30, &d));
  int expect = lines;
  for (int r = 24; r >= 1 && expect > lines - 20; --r) {
    if (d.Row(r).rfind("line ", 0) != 0) continue;
    char want[64];
    std::snprintf(want, sizeof want, "line %05d of the burst, in order", expect--);
    EXPECT_EQ(d.Row(r), want) << "row " << r;
  }
  EXPECT_EQ(expect, lines - 20) << "twenty lines in a row, in order";
  run.Alt('q');
  ASSERT_TRUE(run.WaitScreen(AtMenu, 10));
  run.Type("0\r");
  EXPECT_EQ(run.WaitExit(), 0);
}

}  // namespace
}  // namespace dorvale::testing
