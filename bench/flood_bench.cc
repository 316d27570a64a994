// flood_bench: how a terminal program takes a flood of received text.
//
// The bench plays the TNC on a pseudo-terminal of its own and runs the
// program in a detached tmux session of 80x25, the user's terminal. For each
// program and run it measures, in this order:
//   * a flood of N MB of 82-byte lines written as fast as the program reads
//     them: the rate until the serial side is drained, the program's CPU
//     seconds per MB, and how many distinct screens tmux shows per second
//     meanwhile (sampled every 10 ms);
//   * paced traffic at 9600 bit/s (960 bytes a second): the program's CPU;
//   * a second flood with the quit key pressed half way (Alt-Q for dorvale,
//     Ctrl-A q for minicom): the time from the key to its effect on the
//     screen (dorvale clears the screen, minicom opens its "Leave without
//     reset?" box).
// Medians of the runs are printed at the end, side by side with the ratios.
//
// It needs tmux, and minicom for --vs-minicom; it installs nothing.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

using namespace bench;

constexpr int kLineBytes = 82;
constexpr double kPacedBytesPerSecond = 9600 / 10.0;

// One program under test and how to drive it.
struct Program {
  std::string name;
  // The command for tmux, run in `dir` with the TNC's link at `link`.
  std::function<std::string(const std::string& dir, const std::string& link)> command;
  // Brings it to where it shows what arrives.
  std::function<void(Tmux&, const std::string& session, Tnc&)> toTerminal;
  std::vector<std::string> quitKeys;
  std::function<bool(const std::string& screen)> quitShown;
};

Program Dorvale(const std::string& binary) {
  Program p;
  p.name = "dorvale";
  p.command = [binary](const std::string& dir, const std::string& link) {
    std::ofstream(dir + "/DORV6.DAT") << DataFile(link + ":9600,N,8,1,CS60000,RB15360");
    return "exec " + Quote(binary);
  };
  p.toTerminal = [](Tmux& tmux, const std::string& session, Tnc&) {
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
  p.command = [](const std::string& dir, const std::string& link) {
    return "HOME=" + Quote(dir) + " exec minicom -D " + Quote(link) + " -b 9600 -o -c off";
  };
  p.toTerminal = [](Tmux& tmux, const std::string& session, Tnc&) {
    if (!tmux.WaitFor(session, "CTRL-A Z", 10)) throw std::runtime_error("minicom did not start");
  };
  p.quitKeys = {"C-a", "q"};
  p.quitShown = [](const std::string& screen) { return screen.find("Leave without reset") != std::string::npos; };
  return p;
}

// Returns `count` numbered lines of 82 bytes.
std::string FloodText(int count) {
  std::string text;
  text.reserve(static_cast<std::size_t>(count) * kLineBytes);
  for (int i = 1; i <= count; ++i) {
    char head[32];
    std::snprintf(head, sizeof head, "flood line %07d ", i);
    std::string line = head;
    text += line + std::string(80 - line.size(), '.') + "\r\n";
  }
  return text;
}

using Figures = std::map<std::string, double>;

// Floods the program and measures rate, CPU and screens.
void MeasureFlood(Tmux& tmux, const std::string& session, pid_t pid, Tnc& tnc,
                  const std::string& flood, Figures& out) {
  std::atomic<bool> never{false};
  double cpu = CpuSeconds(pid);
  ScreenSampler screens(tmux, session);
  auto start = Clock::now();
  tnc.Write(flood, never);
  double drained = 0;
  for (;;) {
    double t = SecondsSince(start);
    if (tnc.Unread() == 0) {
      Sleep(0.005);
      if (tnc.Unread() == 0) {
        drained = t;
        break;
      }
    }
    if (t > 120) throw std::runtime_error("the flood was not drained in two minutes");
    Sleep(0.001);
  }
  double used = CpuSeconds(pid) - cpu;
  int changes = screens.Stop();
  double mb = flood.size() / 1e6;
  out["rate"] = mb / drained;
  out["cpu"] = used / mb;
  out["screens"] = changes / drained;
}

// Feeds 9600 bit/s for `seconds` and measures the CPU it costs, in percent.
void MeasurePaced(pid_t pid, Tnc& tnc, const std::string& text, double seconds, Figures& out) {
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
  out["paced"] = 100 * (CpuSeconds(pid) - cpu) / seconds;
}

// Floods again and presses the quit key half way; measures key to effect.
void MeasureQuit(Tmux& tmux, const std::string& session, Tnc& tnc, const std::string& flood,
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
Figures RunOnce(const Program& program, const std::string& flood, double pacedSeconds) {
  TempDir dir("flood-bench");
  Tmux tmux(dir.path);
  Tnc tnc(dir.path + "/tnc");
  std::string session = program.name;
  pid_t pid = tmux.Start(session, dir.path, program.command(dir.path, dir.path + "/tnc"));
  program.toTerminal(tmux, session, tnc);
  tnc.DropInput();
  Figures figures;
  MeasureFlood(tmux, session, pid, tnc, flood, figures);
  Sleep(0.5);
  MeasurePaced(pid, tnc, flood, pacedSeconds, figures);
  Sleep(0.5);
  MeasureQuit(tmux, session, tnc, flood, program, figures);
  tmux.Kill(session);
  return figures;
}

struct Row {
  const char* key;
  const char* label;
  const char* format;
};
const Row kRows[] = {
    {"rate", "flood drained (MB/s)", "%10.2f"},
    {"cpu", "CPU per MB (s)", "%10.3f"},
    {"screens", "screens per second", "%10.1f"},
    {"quit", "quit key to effect (ms)", "%10.0f"},
    {"paced", "CPU at 9600 bit/s (%)", "%10.2f"},
};

void PrintRun(const std::string& name, int run, const Figures& f) {
  std::printf("%-8s run %d:", name.c_str(), run);
  for (const Row& row : kRows) std::printf("  %s %.3g", row.key, f.at(row.key));
  std::printf("\n");
  std::fflush(stdout);
}

void Usage() {
  std::puts(
      "usage: flood_bench [--vs-minicom] [--runs N] [--megabytes N] [--paced-seconds N]\n"
      "                   [--dorvale PATH]\n"
      "\n"
      "Floods dorvale's Terminal Mode (and minicom's, with --vs-minicom) with\n"
      "82-byte lines on an 80x25 tmux terminal and prints medians of N runs\n"
      "(default 5): the drain rate, CPU per MB, screens per second, the time\n"
      "from the quit key pressed mid-flood to its effect, and the CPU of paced\n"
      "traffic at 9600 bit/s. Needs tmux, and minicom for --vs-minicom.");
}

}  // namespace

int main(int argc, char** argv) {
  bool vsMinicom = false;
  int runs = 5;
  double megabytes = 2, pacedSeconds = 6;
  // By default the dorvale built beside this program.
  std::string dorvale = DorvaleBeside(argv[0]);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&] {
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      return std::string(argv[++i]);
    };
    try {
      if (a == "--vs-minicom") vsMinicom = true;
      else if (a == "--runs") runs = std::max(1, std::stoi(value()));
      else if (a == "--megabytes") megabytes = std::stod(value());
      else if (a == "--paced-seconds") pacedSeconds = std::stod(value());
      else if (a == "--dorvale") dorvale = FullPath(value());
      else {
        Usage();
        return a == "-h" || a == "--help" ? 0 : 2;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "flood_bench: %s\n", e.what());
      return 2;
    }
  }
  std::vector<std::string> missing;
  if (!OnPath("tmux")) missing.push_back("tmux");
  if (vsMinicom && !OnPath("minicom")) missing.push_back("minicom");
  if (!missing.empty()) {
    std::string names;
    for (const std::string& m : missing) names += " " + m;
    std::fprintf(stderr, "flood_bench needs%s: apt-get install%s\n", names.c_str(), names.c_str());
    return 2;
  }
  if (::access(dorvale.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "flood_bench: no dorvale at %s (build it, or give --dorvale)\n", dorvale.c_str());
    return 2;
  }
  std::vector<Program> programs = {Dorvale(dorvale)};
  if (vsMinicom) programs.push_back(Minicom());
  std::string flood = FloodText(static_cast<int>(megabytes * 1e6 / kLineBytes));
  std::printf("flood of %.1f MB in %d-byte lines on an 80x25 tmux terminal, %d run(s)\n",
              flood.size() / 1e6, kLineBytes, runs);
  std::fflush(stdout);
  std::map<std::string, std::map<std::string, std::vector<double>>> all;
  try {
    for (int run = 1; run <= runs; ++run) {
      for (const Program& program : programs) {
        Figures f = RunOnce(program, flood, pacedSeconds);
        PrintRun(program.name, run, f);
        for (const auto& [key, value] : f) all[program.name][key].push_back(value);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "flood_bench: %s\n", e.what());
    return 1;
  }
  std::printf("\n%-28s", ("medians of " + std::to_string(runs) + " run(s)").c_str());
  for (const Program& p : programs) std::printf("%10s", p.name.c_str());
  if (vsMinicom) std::printf("%10s", "ratio");
  std::printf("\n");
  for (const Row& row : kRows) {
    std::printf("%-28s", row.label);
    std::vector<double> medians;
    for (const Program& p : programs) {
      medians.push_back(Median(all[p.name][row.key]));
      std::printf(row.format, medians.back());
    }
    if (vsMinicom) std::printf("%10.2f", medians[0] / medians[1]);
    std::printf("\n");
  }
  return 0;
}
