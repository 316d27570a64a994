// idle_bench: what a station costs while nothing happens.
//
// dorvale waits for mail (menu choice 2) on a quiet line; minicom, the
// peer, sits connected to the same kind of line. Each runs on a terminal
// of the bench's own (a pseudo-terminal of 80x25, read as it is written).
// After a moment to settle, the bench reads the program's CPU time
// (/proc/PID/task/*/schedstat) and its voluntary context switches, each one
// a sleep that ended, a wake-up (/proc/PID/task/*/status), over a fixed
// time, and prints the medians of the runs side by side.
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/process.h"
#include "support/pty_program.h"
#include "support/report.h"
#include "support/stations.h"
#include "support/temp_dir.h"
#include "support/tnc_line.h"

using namespace bench;

namespace {

// Measures a program that now waits, over `seconds`.
void MeasureIdle(const std::string& name, PtyProgram& program, const Options& options, Report& report) {
  Sleep(options.values.at("settle"));
  Costs before = CostsOf(program.pid());
  auto start = Clock::now();
  Sleep(options.values.at("seconds"));
  Costs after = CostsOf(program.pid());
  double took = SecondsSince(start);
  if (program.WaitExit(0) >= 0) throw std::runtime_error(name + " ended while it waited");
  report.Add(name, "cpu", 100 * (after.cpuSeconds - before.cpuSeconds) / took);
  report.Add(name, "wakeups", (after.wakeups - before.wakeups) / took);
}

const char kUsage[] =
    "usage: idle_bench [--seconds N] [--settle N] [common options]\n"
    "\n"
    "Measures dorvale waiting for mail on a quiet line (and minicom connected\n"
    "and idle) and prints medians of N runs: CPU as a share of one core and\n"
    "wake-ups (voluntary context switches) per second.\n"
    "  --seconds N  how long each measurement lasts (default 10)\n"
    "  --settle N   how long the program waits before it (default 2)\n";

}  // namespace

int main(int argc, char** argv) {
  Options options = ParseOptions(argc, argv, kUsage, {{"seconds", 10}, {"settle", 2}});
  Report report("idle",
                {{"cpu", "idle CPU (% of a core)", "%.4f"}, {"wakeups", "idle wake-ups per second", "%.2f"}},
                ProgramNames(options));
  std::printf(
      "dorvale waiting for mail on a quiet line, minicom connected and idle; %.0f s a run, %d run(s)\n",
      options.values["seconds"], options.runs);
  std::fflush(stdout);
  return RunAll("idle_bench", options, report, [&](const std::string& name) {
    OnLine on(name, options.dorvale, Place::kWaitForMail);
    MeasureIdle(name, *on.program, options, report);
  });
}
