// ./run.sh as a user starts it, in a pseudo-terminal: the demonstration and
// an operator's own station directory. The script runs this build's
// programs (DORVALE_BUILD_DIR), so it builds nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "bench/support/pty_program.h"
#include "pk232sim/transcript.h"
#include "support/mailbox_run.h"
#include "support/source_tree.h"
#include "support/temp_dir.h"

namespace dorvale::testing {
namespace {

const std::string kTop = SourceTree().string();

// A directory that stands for build/: this build's two programs.
class BuildDir {
 public:
  BuildDir() {
    std::filesystem::create_symlink(DORVALE_BINARY, dir_.Path("dorvale"));
    std::filesystem::create_symlink(PK232SIM_BINARY, dir_.Path("pk232sim"));
  }
  const TempDir& dir() const { return dir_; }
  bench::Launch RunScript(std::vector<std::string> args = {}) const {
    args.insert(args.begin(), {"sh", kTop + "/run.sh"});
    return {args, dir_.path(), {{"DORVALE_BUILD_DIR", dir_.path()}}};
  }

 private:
  TempDir dir_;
};

// The names in a directory that are not the station's own set-up.
std::set<std::string> StoredFiles(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name != "DORV6.DAT" && name.rfind("pk232sim", 0) != 0 && name[0] != '.') names.insert(name);
  }
  return names;
}

// Waits until the station has sent the simulator `text`.
bool StationSent(const std::string& station, const std::string& text, double seconds) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(20)))
    if (pk232sim::StationBytes(pk232sim::ReadTranscript(station + "/pk232sim.log")).find(text) != std::string::npos)
      return true;
  return false;
}

bool ExitedCleanly(int status) { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

TEST(RunScriptEndToEndTest, TheDemonstrationStartsFromACleanStationEveryRun) {
  struct Case {
    std::vector<std::string> args;
    std::string station;
    int runs;
  };
  // Over TCP once: the same station-making, another port.
  const Case cases[] = {{{}, "demo-station", 2}, {{"--tcp"}, "demo-station-tcp", 1}};
  BuildDir build;
  for (const Case& c : cases)
    for (int run = 1; run <= c.runs; ++run) {
      SCOPED_TRACE(c.station + ", run " + std::to_string(run));
      const std::string station = build.dir().Path(c.station);
      bench::PtyProgram script(build.RunScript(c.args));
      ASSERT_TRUE(script.WaitText("Press Enter", 30)) << "the keys to press are said first";
      EXPECT_TRUE(script.WaitText("press 1", 1) && script.WaitText("then 2", 1) && script.WaitText("Alt-H", 1));
      EXPECT_FALSE(script.WaitScreen(bench::AtMenu, 1)) << "the station waits for Enter";
      script.Type("\r");
      ASSERT_TRUE(script.WaitScreen(bench::AtMenu, 20));
      script.Type("1\r");
      ASSERT_TRUE(StationSent(station, "RESTART\r", 20));
      ASSERT_TRUE(script.WaitScreen(bench::AtMenu, 20)) << "back at the menu after the initialisation";
      script.Type("2\r");
      ASSERT_TRUE(StationSent(station, "DEMO.BIN Received\r\n\rPlease disconnect\r", 150)) << "both callers came";
      ASSERT_TRUE(script.WaitText("DEMO.BIN CLOSED", 10));
      script.Type("\x1bq");
      ASSERT_TRUE(script.WaitScreen(bench::AtMenu, 10));
      script.Type("0\r");
      EXPECT_TRUE(ExitedCleanly(script.WaitExit(10)));

      EXPECT_EQ(build.dir().Get(c.station + "/W1AW.100"), kDemonstrationMail);
      EXPECT_EQ(build.dir().Get(c.station + "/DEMO.BIN"), kDemonstrationBinary);
      EXPECT_EQ(StoredFiles(station), (std::set<std::string>{"DEMO.BIN", "K1ABC.101", "Mail", "W1AW.100", "dorvale.log"}))
          << "nothing from an earlier run";
    }
}

TEST(RunScriptEndToEndTest, AStationDirectoryIsRunAsItIs) {
  BuildDir build;
  TempDir station;
  // A station of the operator's: its port no simulator of the script's.
  std::vector<std::string> lines = DemonstrationLines("/dev/null");
  std::string data;
  for (const std::string& line : lines) data += line + "\n";
  station.Put("DORV6.DAT", data);
  station.Put("W1AW.100", "kept\r\n");
  bench::PtyProgram script(build.RunScript({station.path()}));
  ASSERT_TRUE(script.WaitScreen(bench::AtMenu, 20)) << "no question first: the station starts at once";
  script.Type("0\r");
  EXPECT_TRUE(ExitedCleanly(script.WaitExit(10)));
  EXPECT_EQ(station.Get("W1AW.100"), "kept\r\n");
  EXPECT_EQ(station.Get("DORV6.DAT"), data);
  EXPECT_FALSE(std::filesystem::exists(build.dir().Path("demo-station")));
}

}  // namespace
}  // namespace dorvale::testing
