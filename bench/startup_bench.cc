// startup_bench: how long the station takes from exec to its menu.
//
// dorvale is started again and again on a terminal of the bench's own (a
// pseudo-terminal of 80x25) in a station directory with a data file; the
// time runs from just before the fork to the moment the terminal's output,
// read as it is written and fed to a terminal emulator, shows the whole
// menu with its prompt on row 24. The screen dump file is not looked at,
// since writing it changes the timing; a second series runs with the dump
// on (DORVALE_SCREEN_DUMP), as the end-to-end tests do. minicom, the peer,
// is timed to its main screen with its status line. Each start is ended
// before the next (dorvale by answering 0 at the menu); dorvale's starts
// with and without the dump take turns.
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/pty_program.h"
#include "support/report.h"
#include "support/stations.h"
#include "support/temp_dir.h"
#include "support/tnc_line.h"

using namespace bench;

namespace {

// Starts a program and returns the milliseconds until its screen passed `ready`.
double StartOnce(const Launch& launch, const ScreenTest& ready, const std::string& quit) {
  PtyProgram program(launch);
  Clock::time_point shown;
  if (!program.WaitScreen(ready, 20, &shown))
    throw std::runtime_error(launch.argv[0] + " showed no screen in 20 s");
  double ms = 1000 * Seconds(shown - program.started());
  if (!quit.empty()) {
    program.Type(quit);
    if (program.WaitExit(10) < 0) throw std::runtime_error(launch.argv[0] + " did not end");
  }
  return ms;
}

// The median of `starts` starts of each launch, taken in turn, so that the
// machine's load falls on all alike.
std::vector<double> Series(int starts, const std::vector<Launch>& launches, const ScreenTest& ready,
                           const std::string& quit) {
  std::vector<std::vector<double>> times(launches.size());
  for (int i = 0; i < starts; ++i)
    for (std::size_t l = 0; l < launches.size(); ++l) times[l].push_back(StartOnce(launches[l], ready, quit));
  std::vector<double> medians;
  for (const std::vector<double>& t : times) medians.push_back(Median(t));
  return medians;
}

const char kUsage[] =
    "usage: startup_bench [--starts N] [common options]\n"
    "\n"
    "Times dorvale from exec to its drawn menu, read from its terminal, with\n"
    "and without the screen dump file, and minicom to its main screen; prints\n"
    "medians of N runs, each the median of its starts.\n"
    "  --starts N  starts of each kind in a run (default 10)\n";

}  // namespace

int main(int argc, char** argv) {
  Options options = ParseOptions(argc, argv, kUsage, {{"starts", 10}});
  Report report("startup",
                {{"menu", "exec to menu (minicom: main screen) (ms)", "%.1f"},
                 {"dump", "exec to menu, screen dump on (ms)", "%.1f"}},
                ProgramNames(options));
  int starts = std::max(1, static_cast<int>(options.values["starts"]));
  std::printf("start-up on an 80x25 pseudo-terminal, %d starts of each kind a run, %d run(s)\n", starts,
              options.runs);
  std::fflush(stdout);
  return RunAll("startup_bench", options, report, [&](const std::string& name) {
    dorvale::testing::TempDir dir;
    TncLine tnc(dir.Path("tnc"));
    if (name == "minicom") {
      report.Add(name, "menu", Series(starts, {MinicomLaunch(dir.path(), tnc.link())}, MinicomReady, "")[0]);
      return;
    }
    PutDataFile(dir.path(), tnc.link());
    std::vector<double> medians =
        Series(starts,
               {DorvaleLaunch(options.dorvale, dir.path()), DorvaleLaunch(options.dorvale, dir.path(), true)},
               AtMenu, "0\r");
    report.Add(name, "menu", medians[0]);
    report.Add(name, "dump", medians[1]);
  });
}
