// memory_bench: the station's peak resident memory (VmHWM) as it works.
//
// Three moments of dorvale, each on a terminal of the bench's own:
//   * waiting for mail on a quiet line, after a moment to settle;
//   * then, back at the menu and in Terminal Mode, after a flood of N MB of
//     82-byte lines written as fast as it reads them;
//   * in a second run against pk232sim (TNC initialised, waiting for mail),
//     after a tenth of the callers and after all (100 by default): text messages of one to eight lines,
//     every tenth caller a binary file of up to 64 kB instead. Their files
//     are checked to be all there.
// minicom, the peer, is measured idle and after the same flood. The peak
// is the kernel's VmHWM from /proc/PID/status.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/scope_guard.h"
#include "support/process.h"
#include "support/pty_program.h"
#include "support/report.h"
#include "support/stations.h"
#include "support/temp_dir.h"
#include "support/tnc_line.h"

using namespace bench;

namespace {

// The peak of a program that must still run, in MB.
double PeakMb(PtyProgram& program, const std::string& name) {
  if (program.WaitExit(0) >= 0) throw std::runtime_error(name + " ended");
  return PeakResidentKb(program.pid()) / 1024.0;
}

// Bytes a binary caller sends: letters and digits in lines, so that no
// piece the receive path cuts begins like a marker, ending with a line feed.
std::string BinaryBytes(std::mt19937& random) {
  std::string bytes(1 + random() % 65535, 'A');
  const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = i % 72 == 70 ? '\r' : i % 72 == 71 ? '\n' : kAlphabet[random() % 36];
  bytes.back() = '\n';
  return bytes;
}

// The simulator's script of `callers` callers; binary files go into `dir`,
// their sizes into `sizes` by name.
std::string CallerScript(int callers, const std::string& dir,
                         std::vector<std::pair<std::string, std::size_t>>& sizes) {
  std::mt19937 random(232);
  std::string script = "wait-command RESTART 60\npause 1\n";
  for (int i = 1; i <= callers; ++i) {
    script += "connect K" + std::to_string(i) + "XY\nwait-for now! 30\n";
    if (i % 10 == 0) {
      std::string name = "BIN" + std::to_string(i) + ".DAT";
      std::string bytes = BinaryBytes(random);
      std::ofstream(dir + "/sim-" + name, std::ios::binary) << bytes;
      sizes.push_back({name, bytes.size()});
      script += "send /b " + name + "\nwait-command T 30\npause 0.5\nsend-file " + dir + "/sim-" + name +
                "\nsend *** DISCONNECTED\n";
    } else {
      for (int line = 0, lines = 1 + random() % 8; line < lines; ++line)
        script +=
            "send Line " + std::to_string(line) + " from caller " + std::to_string(i) + ", all well here\n";
      script += "send /EX\n";
    }
    script += "wait-for Please disconnect 30\ndisconnect\n";
  }
  return script + "beacon Mail for N0CALL\n";
}

// How many mail files the callers have left so far.
int MailFiles(const std::string& dir) {
  int count = 0;
  dorvale::UniqueDir d(::opendir(dir.c_str()));
  while (dirent* e = d ? ::readdir(d.get()) : nullptr)
    count += e->d_name[0] == 'K' && std::strchr(e->d_name, '.');
  return count;
}

// Waits until `done` holds, at most `seconds`.
void WaitUntil(const std::function<bool()>& done, double seconds, const std::string& what) {
  for (auto start = Clock::now(); !done(); Sleep(0.05))
    if (SecondsSince(start) > seconds) throw std::runtime_error(what);
}

void MeasureIdleAndFlood(const std::string& name, const Options& options, const std::string& flood,
                         Report& report) {
  OnLine on(name, options.dorvale, Place::kWaitForMail);
  Sleep(2);
  report.Add(name, "idle", PeakMb(*on.program, name));
  if (name == "dorvale") {
    on.program->Type("\x1bq");
    WaitForMenu(*on.program);
    EnterTerminalMode(*on.program);
  }
  on.tnc.DropInput();
  on.tnc.Flood(flood);
  Sleep(0.5);
  report.Add(name, "flood", PeakMb(*on.program, name));
}

void MeasureCallers(const Options& options, int callers, Report& report) {
  dorvale::testing::TempDir dir;
  std::vector<std::pair<std::string, std::size_t>> sizes;
  std::ofstream(dir.Path("callers.script")) << CallerScript(callers, dir.path(), sizes);
  std::string link = dir.Path("tnc.tty");
  Child sim({Beside("pk232sim"), "--link", link, "--guard-ms=40", "--script", dir.Path("callers.script")},
            "/dev/null", dir.Path("sim.err"));
  struct stat st;
  WaitUntil([&] { return ::lstat(link.c_str(), &st) == 0; }, 10, "pk232sim did not make its line");
  PutDataFile(dir.path(), link, Pauses{10, 20, 20, 200});
  PtyProgram program(DorvaleLaunch(options.dorvale, dir.path()));
  WaitForMenu(program);
  Choose(program, "1");
  WaitForMenu(program);
  EnterWaitForMail(program);
  WaitUntil([&] { return MailFiles(dir.path()) > callers / 10; }, 300,
            "the first callers did not get through");
  report.Add("dorvale", "tenth", PeakMb(program, "dorvale"));
  WaitUntil([&] { return ::stat(dir.Path("Mail").c_str(), &st) == 0; }, 30.0 * callers,
            "the callers did not get through");
  report.Add("dorvale", "callers", PeakMb(program, "dorvale"));
  if (MailFiles(dir.path()) != callers) throw std::runtime_error("not every caller's mail file is there");
  for (const auto& [file, size] : sizes)
    if (::stat(dir.Path(file).c_str(), &st) != 0 || static_cast<std::size_t>(st.st_size) != size)
      throw std::runtime_error(file + " is not what its caller sent");
}

const char kUsage[] =
    "usage: memory_bench [--megabytes N] [--callers N] [common options]\n"
    "\n"
    "Prints medians of N runs of dorvale's peak resident memory (VmHWM):\n"
    "waiting for mail, after a flood in Terminal Mode, and against pk232sim\n"
    "after a tenth of the callers and after all; minicom's idle and after the\n"
    "same flood.\n"
    "  --megabytes N  the size of the flood (default 2)\n"
    "  --callers N    how many callers (default 100)\n";

}  // namespace

int main(int argc, char** argv) {
  Options options = ParseOptions(argc, argv, kUsage, {{"megabytes", 2}, {"callers", 100}});
  int callers = std::max(10, static_cast<int>(options.values["callers"]));
  std::string tenth = std::to_string(callers / 10), all = std::to_string(callers);
  if (::access(Beside("pk232sim").c_str(), X_OK) != 0) {
    std::fprintf(stderr, "memory_bench: no pk232sim at %s (build it)\n", Beside("pk232sim").c_str());
    return 2;
  }
  Report report("memory",
                {{"idle", "peak memory waiting for mail (MB)", "%.2f"},
                 {"flood", "peak memory after a flood (MB)", "%.2f"},
                 {"tenth", "peak memory after " + tenth + " callers (MB)", "%.2f"},
                 {"callers", "peak memory after " + all + " callers (MB)", "%.2f"}},
                ProgramNames(options));
  std::string flood = FloodText(static_cast<int>(options.values["megabytes"] * 1e6 / kFloodLineBytes));
  std::printf("peak resident memory (VmHWM), a flood of %.1f MB, %d callers, %d run(s)\n", flood.size() / 1e6,
              callers, options.runs);
  std::fflush(stdout);
  return RunAll("memory_bench", options, report, [&](const std::string& name) {
    MeasureIdleAndFlood(name, options, flood, report);
    if (name == "dorvale") MeasureCallers(options, callers, report);
  });
}
