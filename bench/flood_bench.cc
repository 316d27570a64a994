// flood_bench: how a terminal program takes a flood of received text.
//
// The bench plays the TNC on a pseudo-terminal of its own and runs the
// program in a detached tmux session of 80x25, the user's terminal. For each
// program and run it measures, in this order:
//   * a flood of N MB of 82-byte lines written as fast as the program reads
//     them: the rate until the serial side is drained, the program's CPU
//     seconds per MB, and how many distinct screens tmux shows per second
//     meanwhile (sampled every 10 ms), and the bytes it wrote to its
//     terminal per line received;
//   * paced traffic at 9600 bit/s (960 bytes a second): the program's CPU,
//     and again its terminal's bytes per line received; then lines unlike
//     each other (of every length, as real traffic is) at the same pace:
//     the CPU;
//   * a second flood with the quit key pressed half way (Alt-Q for dorvale,
//     Ctrl-A q for minicom): the time from the key to its effect on the
//     screen (dorvale clears the screen, minicom opens its "Leave without
//     reset?" box).
// Medians of the runs are printed at the end, side by side with the ratios.
//
// It needs tmux, and minicom for the comparison; it installs nothing.
#include <sys/types.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/report.h"
#include "support/stations.h"
#include "support/temp_dir.h"
#include "support/tmux.h"
#include "support/tnc_line.h"

using namespace bench;

namespace {

constexpr double kPacedBytesPerSecond = 9600 / 10.0;

// One program under test and how to drive it.
struct Program {
  std::string name;
  // The command for tmux, run in `dir` with the TNC's link at `link`.
  std::function<std::string(const std::string& dir, const std::string& link)> command;
  // Brings it to where it shows what arrives.
  std::function<void(Tmux&, const std::string& session, TncLine&)> toTerminal;
  std::vector<std::string> quitKeys;
  std::function<bool(const std::string& screen)> quitShown;
};

Program Dorvale(const std::string& binary) {
  Program p;
  p.name = "dorvale";
  p.command = [binary](const std::string& dir, const std::string& link) {
    PutDataFile(dir, link);
    return "exec " + Quote(binary);
  };
  p.toTerminal = [](Tmux& tmux, const std::string& session, TncLine&) {
    if (!tmux.WaitFor(session, "CHOICE ?", 10)) throw std::runtime_error("dorvale showed no menu");
    tmux.Keys(session, {"3", "Enter"});
    if (!tmux.WaitFor(session, "Com Mode>", 10)) throw std::runtime_error("dorvale: no Terminal Mode");
  };
  p.quitKeys = {"M-q"};
  p.quitShown = [](const std::string& screen) { return screen.find("flood line") == std::string::npos; };
  return p;
}

Program Minicom() {
  Program p;
  p.name = "minicom";
  p.command = [](const std::string& dir, const std::string& link) { return MinicomCommand(dir, link); };
  p.toTerminal = [](Tmux& tmux, const std::string& session, TncLine&) {
    if (!tmux.WaitFor(session, "CTRL-A Z", 10)) throw std::runtime_error("minicom did not start");
  };
  p.quitKeys = {"C-a", "q"};
  p.quitShown = [](const std::string& screen) {
    return screen.find("Leave without reset") != std::string::npos;
  };
  return p;
}

using Figures = std::map<std::string, double>;

// What the program writes to its terminal, as tmux hands it on.
struct Output {
  std::string path;
  // The bytes written while `phase` ran, per line of 82 bytes that the
  // phase received.
  double BytesPerLine(const std::function<std::size_t()>& phase) const {
    long before = SettledSize(path);
    std::size_t received = phase();
    long written = SettledSize(path) - before;
    return static_cast<double>(written) / (static_cast<double>(received) / kFloodLineBytes);
  }
};

// Floods the program and measures rate, CPU and screens.
void MeasureFlood(Tmux& tmux, const std::string& session, pid_t pid, TncLine& tnc, const std::string& flood,
                  Figures& out) {
  double cpu = CpuSeconds(pid);
  ScreenSampler screens(tmux, session);
  double drained = tnc.Flood(flood);
  double used = CpuSeconds(pid) - cpu;
  int changes = screens.Stop();
  double mb = flood.size() / 1e6;
  out["rate"] = mb / drained;
  out["cpu"] = used / mb;
  out["screens"] = changes / drained;
}

// What feeding lines at 9600 bit/s cost.
struct Paced {
  double cpu;         // the program's CPU time, in percent of the time
  std::size_t bytes;  // fed
};

// Feeds `text` (from its start, round again if it must) at 9600 bit/s for
// `seconds`.
Paced FeedPaced(pid_t pid, TncLine& tnc, const std::string& text, double seconds) {
  std::atomic<bool> never{false};
  double cpu = CpuSeconds(pid);
  auto start = Clock::now();
  std::size_t sent = 0;
  while (SecondsSince(start) < seconds) {
    auto due = static_cast<std::size_t>(SecondsSince(start) * kPacedBytesPerSecond);
    if (due > sent) {
      tnc.Write(text.substr(sent % (text.size() - 64), due - sent), never);
      sent = due;
    }
    Sleep(0.01);
  }
  return Paced{100 * (CpuSeconds(pid) - cpu) / seconds, sent};
}

// Floods again and presses the quit key half way; measures key to effect.
void MeasureQuit(Tmux& tmux, const std::string& session, TncLine& tnc, const std::string& flood,
                 const Program& program, Figures& out) {
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> written{0};
  std::thread writer([&] { tnc.Write(flood, stop, &written); });
  while (written < flood.size() / 2) Sleep(0.001);
  auto pressed = Clock::now();
  tmux.Keys(session, program.quitKeys);
  double effect = -1;
  while (SecondsSince(pressed) < 30) {
    if (program.quitShown(tmux.Capture(session))) {
      effect = SecondsSince(pressed);
      break;
    }
  }
  stop = true;
  writer.join();
  out["quit"] = effect < 0 ? 30000 : effect * 1000;
}

// One run of one program: the three measurements on a fresh terminal.
Figures RunOnce(const Program& program, const std::string& flood, const std::string& varied,
                double pacedSeconds) {
  dorvale::testing::TempDir dir;
  Tmux tmux(dir.path());
  TncLine tnc(dir.Path("tnc"));
  std::string session = program.name;
  pid_t pid = tmux.Start(session, dir.path(), program.command(dir.path(), tnc.link()));
  program.toTerminal(tmux, session, tnc);
  tnc.DropInput();
  Output output{dir.Path("terminal-output")};
  tmux.Record(session, output.path);
  Figures figures;
  figures["flood-bytes"] = output.BytesPerLine([&] {
    MeasureFlood(tmux, session, pid, tnc, flood, figures);
    return flood.size();
  });
  Sleep(0.5);
  figures["paced-bytes"] = output.BytesPerLine([&] {
    Paced paced = FeedPaced(pid, tnc, flood, pacedSeconds);
    figures["paced"] = paced.cpu;
    return paced.bytes;
  });
  Sleep(0.5);
  figures["paced-varied"] = FeedPaced(pid, tnc, varied, pacedSeconds).cpu;
  Sleep(0.5);
  MeasureQuit(tmux, session, tnc, flood, program, figures);
  tmux.Kill(session);
  return figures;
}

const char kUsage[] =
    "usage: flood_bench [--megabytes N] [--paced-seconds N] [common options]\n"
    "\n"
    "Floods dorvale's Terminal Mode (and minicom's) with 82-byte lines on an\n"
    "80x25 tmux terminal and prints medians of N runs: the drain rate, CPU\n"
    "per MB, screens per second, the time from the quit key pressed mid-flood\n"
    "to its effect, the CPU of paced traffic at 9600 bit/s (the flood's lines,\n"
    "then lines unlike each other), and the bytes written to the terminal\n"
    "per received line in the flood and when paced.\n"
    "Needs tmux.\n"
    "  --megabytes N      the size of the flood (default 2)\n"
    "  --paced-seconds N  how long the paced traffic lasts (default 6)\n";

}  // namespace

int main(int argc, char** argv) {
  Options options = ParseOptions(argc, argv, kUsage, {{"megabytes", 2}, {"paced-seconds", 6}}, {"tmux"});
  Report report("flood",
                {{"rate", "flood drained (MB/s)", "%.2f"},
                 {"cpu", "CPU per MB (s)", "%.3f"},
                 {"screens", "screens per second", "%.1f"},
                 {"flood-bytes", "terminal bytes per received line, flood", "%.1f"},
                 {"quit", "quit key to effect (ms)", "%.0f"},
                 {"paced", "CPU at 9600 bit/s (%)", "%.2f"},
                 {"paced-bytes", "terminal bytes per received line at 9600 bit/s", "%.1f"},
                 {"paced-varied", "CPU at 9600 bit/s, lines unlike each other (%)", "%.2f"}},
                ProgramNames(options));
  std::string flood = FloodText(static_cast<int>(options.values["megabytes"] * 1e6 / kFloodLineBytes));
  std::string varied = dorvale::testing::VariedText(2000);
  std::printf("flood of %.1f MB in %d-byte lines on an 80x25 tmux terminal, %d run(s)\n", flood.size() / 1e6,
              kFloodLineBytes, options.runs);
  std::fflush(stdout);
  return RunAll("flood_bench", options, report, [&](const std::string& name) {
    Figures f = RunOnce(name == "dorvale" ? Dorvale(options.dorvale) : Minicom(), flood, varied,
                        options.values["paced-seconds"]);
    for (const auto& [key, value] : f) report.Add(name, key, value);
  });
}
