// What every benchmark command shares: its options, the figures of each
// run, and the medians side by side with the peer's, printed and, when
// DORVALE_BENCH_RESULTS names a file, added to it for bench/run-all.
//
// A line of that file: the bench, the figure's label, its printf format,
// the number of runs, dorvale's median, the peer's name and its median
// (the last two empty without a peer), separated by tabs.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

// The exit status of a benchmark that cannot run here for want of a
// program the user may install (as automake's tests skip).
inline constexpr int kSkipped = 77;

double Median(std::vector<double> values);

struct Options {
  int runs = 5;         // DORVALE_BENCH_RUNS, when set, before --runs
  std::string dorvale;  // the dorvale built beside the bench
  bool peer = true;     // minicom too, when it is installed
  bool peerRequired = false;
  std::map<std::string, double> values;  // the command's own numeric options
};

// Parses `--runs N`, `--dorvale PATH`, `--vs-minicom` (minicom or fail),
// `--no-peer`, and the numeric options in `own` (name without dashes ->
// default); prints `usage` and exits for --help or a mistake (2). Checks
// that `needs` (programs on the PATH) are there, exiting with kSkipped when
// not, and dorvale (2); leaves minicom out, saying so, when it is missing
// and not required.
Options ParseOptions(int argc, char** argv, const char* usage, const std::map<std::string, double>& own = {},
                     const std::vector<std::string>& needs = {});

// "dorvale", then "minicom" when the peer is measured.
std::vector<std::string> ProgramNames(const Options& options);

struct Figure {
  std::string key;
  std::string label;   // with its unit: "flood drained (MB/s)"
  std::string format;  // for one value: "%.2f"
  // The program set beside dorvale in this row when it is not the
  // report's peer (cat, the line's own pace); its value under the same key.
  std::string peer = "";
};

class Report {
 public:
  Report(std::string bench, std::vector<Figure> figures, std::vector<std::string> programs);

  void Add(const std::string& program, const std::string& key, double value);
  // Prints the last value of each figure `program` has, as run `run`.
  void PrintRun(const std::string& program, int run) const;
  // Prints the medians with the ratio dorvale / peer and adds them to the
  // results file. A row's peer other than the report's is named beside its
  // value.
  void Finish() const;

 private:
  const std::vector<double>* Values(const std::string& program, const std::string& key) const;

  std::string bench_;
  std::vector<Figure> figures_;
  // The peer of a row: its own, or the report's, or "" for none.
  std::string PeerOf(const Figure& figure) const;

  std::vector<std::string> programs_;  // dorvale first, then the peer if any
  std::map<std::string, std::map<std::string, std::vector<double>>> values_;
};

// Runs `once` for each program in each of the runs, printing each run's
// figures, then the medians; returns the exit status (1 when a run
// failed, saying why).
int RunAll(const std::string& command, const Options& options, Report& report,
           const std::function<void(const std::string& program)>& once);
// The same over `programs` in turn instead of dorvale and minicom.
int RunAll(const std::string& command, int runs, const std::vector<std::string>& programs, Report& report,
           const std::function<void(const std::string& program)>& once);

}  // namespace bench
