// soak_bench: a thousand scripted callers in one run of dorvale.
//
// The bench runs the dorvale and pk232sim built beside it, as the soak test
// does (with the same plan of callers, from tests/support): dorvale in a
// pseudo-terminal of 80x25, waiting for mail with quick pauses, and the
// simulator playing one caller after another: text, binary files of random
// sizes up to 64 kB, silent callers cut off at the idle limit, links
// dropped in the middle, refused "/B" names, beacons for the owner in
// between. Every hundred callers it reads dorvale's resident memory from
// /proc; at the end it compares every stored file with what was sent and
// prints
//   * callers per minute, from the first caller's connection to the last
//     beacon's alert;
//   * dorvale's CPU seconds per caller (from /proc/PID/schedstat);
//   * dorvale's peak resident memory (VmHWM) after caller 100 and at the
//     end, which must stay within 10%.
// It exits 0 when every file is exact, the station still waits for mail
// and its memory is flat; 1 otherwise.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "support/mailbox_run.h"
#include "support/report.h"
#include "support/soak_callers.h"

namespace {

// Adds the soak's figures to bench/run-all's table (one run: the run is
// its own median).
void ReportToRunner(double perMinute, double cpuPerCaller, long earlyKb, long lateKb, int callers) {
  bench::Report report("soak",
                       {{"rate", "callers per minute", "%.0f"},
                        {"cpu", "CPU seconds per caller", "%.4f"},
                        {"early", "peak memory after 100 callers (MB)", "%.2f"},
                        {"late", "peak memory after " + std::to_string(callers) + " callers (MB)", "%.2f"}},
                       {"dorvale"});
  report.Add("dorvale", "rate", perMinute);
  report.Add("dorvale", "cpu", cpuPerCaller);
  report.Add("dorvale", "early", earlyKb / 1024.0);
  report.Add("dorvale", "late", lateKb / 1024.0);
  report.Finish();
}

using dorvale::testing::ResidentMemory;
using dorvale::testing::SoakPlan;
using dorvale::testing::StationRun;
using Clock = std::chrono::steady_clock;

// How long a hundred callers may take at most; they take well under a
// minute on a quiet machine.
constexpr double kSecondsPerHundred = 600;

void Usage() {
  std::fprintf(stderr,
               "usage: soak_bench [--callers N] [--runs N]\n"
               "  --callers N  callers in the run, at least 200 (default 1000)\n"
               "  --runs N     taken for bench/run-all's sake: the soak runs once, its\n"
               "               thousand callers being a long run of their own\n");
}

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The first peak memory is read after this caller, the last at the end.
constexpr int kMeasureAfter = 100;

struct Options {
  int callers = 1000;
  int runs = 1;  // asked for ($DORVALE_BENCH_RUNS or --runs); one is made
};

// Reads the command line; false (with the exit status in `status`) when
// the bench should not run.
bool ParseOptions(int argc, char** argv, Options& o, int& status) {
  if (const char* runs = std::getenv("DORVALE_BENCH_RUNS"); runs && *runs) o.runs = std::atoi(runs);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&] {
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      return std::stoi(argv[++i]);
    };
    try {
      if (a == "--callers")
        o.callers = value();
      else if (a == "--runs")
        o.runs = value();
      else {
        Usage();
        status = a == "-h" || a == "--help" ? 0 : 2;
        return false;
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "soak_bench: %s\n", e.what());
      status = 2;
      return false;
    }
  }
  if (o.callers < 2 * kMeasureAfter) {
    std::fprintf(stderr, "soak_bench: --callers must be at least %d\n", 2 * kMeasureAfter);
    status = 2;
    return false;
  }
  return true;
}

// Prints a progress line for the callers through so far.
void Progress(const StationRun& run, int through, Clock::time_point start) {
  ResidentMemory m = dorvale::testing::ReadResidentMemory(run.pid());
  std::printf("  %5d callers  %7.1f s  peak %ld kB  resident %ld kB\n", through, SecondsSince(start),
              m.peakKb, m.currentKb);
  std::fflush(stdout);
}

// Runs the plan; returns the exit status.
int Soak(const Options& o) {
  SoakPlan plan(o.callers);
  std::printf("soak of %d callers against pk232sim\n", o.callers);
  if (o.runs > 1)
    std::printf("one run, not %d: the run of %d callers is its own median\n", o.runs, o.callers);
  std::fflush(stdout);
  StationRun run(dorvale::testing::QuickMailboxLines(dorvale::testing::kSoakIdle), plan.Script(),
                 {"--guard-ms=15"}, [&](const dorvale::testing::TempDir& dir) { plan.Prepare(dir); });
  if (!dorvale::testing::StartWaitingForMail(run) || !plan.WaitForCaller(run, 0, 120)) {
    std::fprintf(stderr, "soak_bench: the station did not start waiting for mail\n");
    return 1;
  }
  Clock::time_point start = Clock::now();
  double cpuStart = dorvale::testing::CpuSeconds(run.pid());
  ResidentMemory early;
  for (int through = kMeasureAfter; through < o.callers; through += kMeasureAfter) {
    if (!plan.WaitForCaller(run, through, kSecondsPerHundred)) {
      std::fprintf(stderr, "soak_bench: stuck before caller %d\n", through + 1);
      return 1;
    }
    if (through == kMeasureAfter) early = dorvale::testing::ReadResidentMemory(run.pid());
    Progress(run, through, start);
  }
  if (!plan.WaitForLastAlert(run, kSecondsPerHundred)) {
    std::fprintf(stderr, "soak_bench: the last callers did not get through\n");
    return 1;
  }
  double seconds = SecondsSince(start);
  double cpu = dorvale::testing::CpuSeconds(run.pid()) - cpuStart;
  ResidentMemory late = dorvale::testing::ReadResidentMemory(run.pid());
  Progress(run, o.callers, start);

  std::vector<std::string> problems = plan.Check(run.dir());
  for (const std::string& p : problems) std::printf("  NOT EXACT: %s\n", p.c_str());
  bool flat = early.peakKb > 0 && late.peakKb * 10 <= early.peakKb * 11;
  std::printf("\n%-34s %s\n", "files exact", problems.empty() ? "yes" : "NO");
  std::printf("%-34s %.1f\n", "callers per minute", o.callers / seconds * 60);
  std::printf("%-34s %.4f\n", "CPU seconds per caller", cpu / o.callers);
  std::printf("%-34s %ld kB\n", ("peak resident after caller " + std::to_string(kMeasureAfter)).c_str(),
              early.peakKb);
  std::printf("%-34s %ld kB (%+.1f%%)%s\n",
              ("peak resident after caller " + std::to_string(o.callers)).c_str(), late.peakKb,
              early.peakKb > 0 ? 100.0 * (late.peakKb - early.peakKb) / early.peakKb : 0.0,
              flat ? "" : "  NOT FLAT");
  std::printf("%-34s %ld kB\n", "resident at the end", late.currentKb);
  ReportToRunner(o.callers / seconds * 60, cpu / o.callers, early.peakKb, late.peakKb, o.callers);

  // The station leaves the loop and ends as an operator would have it.
  run.Alt('q');
  bool menu = run.WaitScreen(dorvale::testing::AtMenu, 30);
  if (menu) run.Type("0\r");
  int exit = menu ? run.WaitExit(30) : -1;
  std::printf("%-34s %s\n", "station still waiting, ended clean", menu && exit == 0 ? "yes" : "NO");
  return problems.empty() && flat && menu && exit == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int status = 0;
  if (!ParseOptions(argc, argv, o, status)) return status;
  try {
    return Soak(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "soak_bench: %s\n", e.what());
    return 1;
  }
}
