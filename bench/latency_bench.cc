// latency_bench: how long a key takes to reach the TNC.
//
// dorvale in Terminal Mode, and minicom, the peer, on its main screen, each
// on a terminal of the bench's own and the same kind of serial line. The
// bench writes a key on the terminal's pseudo-terminal and times it until
// the bytes it makes are read on the serial line's:
//   * Ctrl-C, the TNC's command character: dorvale shows "^C", closes and
//     reopens its port, then sends code 3; minicom sends it as typed;
//   * a typed line, "HELLO WORLD" typed a key every 30 ms, then Enter: the
//     time from Enter to the carriage return on the line (dorvale sends the
//     whole line then; minicom has sent each key as it came). The whole
//     line is checked as well.
// Keys are pressed with a pause between them, so each one finds the program
// asleep, as a person's would. For each run the median and the slowest key
// are taken; the medians of the runs are printed side by side.
#include <algorithm>
#include <cstdio>
#include <memory>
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

const std::string kLine = "HELLO WORLD";

// Presses `key` and returns the milliseconds until `expected` has crossed
// the line; `before` is typed first, unmeasured.
double KeyToWire(PtyProgram& program, TncLine& tnc, const std::string& before, const std::string& key,
                 const std::string& expected) {
  Sleep(0.2);
  tnc.DropInput();
  for (char c : before) {
    program.Type(std::string(1, c));
    Sleep(0.03);
  }
  Sleep(0.1);
  Clock::time_point arrived;
  Clock::time_point pressed = program.Type(key);
  if (!tnc.WaitSent(key == "\r" ? "\r" : expected, 10, &arrived))
    throw std::runtime_error("the key did not reach the line in 10 s");
  if (tnc.sent().find(expected) == std::string::npos)
    throw std::runtime_error("the line carried the wrong bytes");
  return 1000 * Seconds(arrived - pressed);
}

// Adds the median and the slowest of a run's times.
void Measure(const std::string& name, const std::string& key, const std::vector<double>& times,
             Report& report) {
  report.Add(name, key, Median(times));
  report.Add(name, key + "-max", *std::max_element(times.begin(), times.end()));
}

const char kUsage[] =
    "usage: latency_bench [--presses N] [common options]\n"
    "\n"
    "Times keys from dorvale's terminal (in Terminal Mode) to its serial\n"
    "line, and minicom's, and prints medians of N runs: Ctrl-C, and Enter at\n"
    "the end of a typed line, each the median and the slowest of a run.\n"
    "  --presses N  keys of each kind in a run (default 20)\n";

}  // namespace

int main(int argc, char** argv) {
  Options options = ParseOptions(argc, argv, kUsage, {{"presses", 20}});
  Report report("latency",
                {{"ctrl-c", "Ctrl-C key to wire (ms)", "%.2f"},
                 {"ctrl-c-max", "Ctrl-C key to wire, slowest (ms)", "%.2f"},
                 {"line", "typed line, Enter to wire (ms)", "%.2f"},
                 {"line-max", "typed line, Enter to wire, slowest (ms)", "%.2f"}},
                ProgramNames(options));
  int presses = std::max(1, static_cast<int>(options.values["presses"]));
  std::printf("keys to the serial line, %d of each a run, %d run(s)\n", presses, options.runs);
  std::fflush(stdout);
  return RunAll("latency_bench", options, report, [&](const std::string& name) {
    OnLine on(name, options.dorvale, Place::kTerminalMode);
    std::vector<double> control, line;
    for (int i = 0; i < presses; ++i) control.push_back(KeyToWire(*on.program, on.tnc, "", "\x03", "\x03"));
    for (int i = 0; i < presses; ++i)
      line.push_back(KeyToWire(*on.program, on.tnc, kLine, "\r", kLine + "\r"));
    Measure(name, "ctrl-c", control, report);
    Measure(name, "line", line, report);
  });
}
