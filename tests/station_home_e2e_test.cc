// End-to-end: the built dorvale's station directory and port named on its
// command line, and the event log it keeps there through a demonstration.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "support/mailbox_fixture.h"
#include "support/mailbox_run.h"
#include "support/station_run.h"

namespace dorvale::testing {
namespace {

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StationHomeEndToEndTest, AStationStartedElsewhereKeepsEverythingInItsDirectoryAndUsesThePortGiven) {
  // The station's own data file names a port that does not exist; the
  // command line gives the simulator's instead, for this run only.
  std::vector<std::string> lines = QuickMailboxLines();
  lines[3] = "/dev/no-such-tnc:9600,N,8,1";
  std::string data;
  for (const std::string& line : lines) data += line + "\r\n";
  StationRun run({},
                 "wait-command RESTART 60\npause 1\nbeacon Mail for N0CALL\n"
                 "connect W1AW\nwait-for now! 30\nsend hello home\nsend /EX\n"
                 "wait-for Please disconnect 30\ndisconnect\n",
                 {},
                 [&](const TempDir& dir) {
                   dir.MakeDirectory("home");
                   dir.MakeDirectory("elsewhere");
                   dir.Put("home/DORV6.DAT", data);
                 },
                 0, "elsewhere", {"--station", "@DIR@/home", "--port", "@LINK@:9600,N,8,1,CS60000,RB15360"});
  ASSERT_TRUE(StartWaitingForMail(run));
  ASSERT_TRUE(run.WaitSent(DefaultReceipt("W1AW.100"), 30));
  run.LeaveLoopAndExit();

  std::string home = run.dir().Path("home");
  EXPECT_EQ(run.dir().Get("home/W1AW.100"), "HELLO HOME\r\n");
  EXPECT_NE(run.dir().Get("home/Mail"), "<missing>") << "the alert file";
  EXPECT_EQ(Entries(home), (std::vector<std::string>{"DORV6.DAT", "Mail", "W1AW.100", "dorvale.log"}));
  EXPECT_TRUE(Entries(run.dir().Path("elsewhere")).empty()) << "nothing where it was started";
  std::string log = run.dir().Get("home/dorvale.log");
  EXPECT_NE(log.find(" started in " + home + " (pid " + std::to_string(run.pid()) + "), port " + run.Link() +
                     ":9600,N,8,1,CS60000,RB15360 (--port)\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("no-such-tnc"), std::string::npos) << "the data file's port is never tried";
}

// Returns the events of a log, their stamps checked and taken off.
std::vector<std::string> Events(const std::string& log) {
  static const std::regex stamp("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4} ");
  std::vector<std::string> events;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    events.push_back(line.substr(26));
  }
  return events;
}

TEST(StationHomeEndToEndTest, TheLogHoldsEveryEventOfADemonstrationInOrder) {
  // The demonstration as ./run.sh gives it, with a third caller whose file
  // name is refused, and then the TNC's device vanishing.
  StationRun run(DemonstrationLines("@LINK@"),
                 DemonstrationScript() +
                     "pause 2\nconnect N0BAD\nwait-for now! 30\nsend /B ../../etc/passwd\n"
                     "wait-for now! 30\ndisconnect\npause 2\nhangup\n");
  ASSERT_TRUE(StartWaitingForMail(run));
  // Wait For Mail shows the failure, cut, above the count to the next
  // attempt to open the port; a key ends the wait.
  auto cut = [](const ScreenDump& s) {
    for (const std::string& row : s.rows)
      if (row.rfind("Serial port: Device I/O error: ", 0) == 0 && row.size() == 79 &&
          row.compare(62, 17, "(see dorvale.log)") == 0)
        return true;
    return false;
  };
  ScreenDump d;
  ASSERT_TRUE(run.WaitScreen(
      [&](const ScreenDump& s) { return cut(s) && s.Row(25).rfind("Opening the serial port again", 0) == 0; },
      150, &d))
      << d.Row(23) << "\n"
      << d.Row(25);
  run.Type(" ");
  ASSERT_TRUE(run.WaitScreen(AtMenu, 10));
  run.Type("0\r");
  ASSERT_EQ(run.WaitExit(), 0);

  std::string port = run.Link() + ":9600,N,8,1,CS60000,RB15360";
  const std::vector<std::string> expected = {
      "dorvale 6.0 started in " + run.dir().path() + " (pid " + std::to_string(run.pid()) + "), port " + port,
      "port opened: " + port,
      "TNC initialised",
      "port closed",
      "port opened: " + port,
      "alert: Mail is waiting on Mail: Mail for N0CALL",
      "caller W1AW connected",
      "mail stored: W1AW.100 (" + std::to_string(kDemonstrationMail.size()) + " bytes) from W1AW",
      "caller W1AW disconnected",
      "caller K1ABC connected",
      // The end of its link ends the transfer.
      "caller K1ABC disconnected",
      "binary file stored: DEMO.BIN (" + std::to_string(kDemonstrationBinary.size()) + " bytes) from K1ABC",
      "caller N0BAD connected",
      "binary file name refused: \"../../ETC/PASSWD\" from N0BAD: Bad file name",
      "caller N0BAD disconnected",
      "port closed",
      "Serial port: Device I/O error: " + run.Link() + ": the device hung up",
      "dorvale ended, exit status 0",
  };
  std::vector<std::string> events = Events(run.dir().Get("dorvale.log"));
  // The lines in this order; the station may log more between them.
  std::size_t at = 0;
  for (const std::string& want : expected) {
    while (at < events.size() && events[at] != want) ++at;
    ASSERT_LT(at, events.size()) << "missing, or out of order: " << want << "\nin\n"
                                 << run.dir().Get("dorvale.log");
    ++at;
  }
}

}  // namespace
}  // namespace dorvale::testing
