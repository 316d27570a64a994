// Options, medians and the results table.
#include "report.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <stdexcept>

#include "process.h"

namespace bench {
namespace {

const char kCommonUsage[] =
    "\n"
    "Common options:\n"
    "  --runs N        runs of each program (default 5, or $DORVALE_BENCH_RUNS)\n"
    "  --dorvale PATH  the dorvale to measure (default: the one built beside this)\n"
    "  --vs-minicom    compare with minicom, and fail when it is not installed\n"
    "  --no-peer       leave minicom out (it is measured when installed)\n"
    "With DORVALE_BENCH_RESULTS=FILE the medians are also added to FILE.\n";

// Prints the usage, to stderr after a mistake, and exits.
[[noreturn]] void Usage(const char* usage, int status) {
  std::fputs(usage, status == 0 ? stdout : stderr);
  std::fputs(kCommonUsage, status == 0 ? stdout : stderr);
  std::exit(status);
}

// Exits with kSkipped naming what is missing and how to get it, or 2
// when dorvale itself is not there.
void CheckNeeds(const std::string& command, std::vector<std::string> needs, const Options& options) {
  if (options.peer && options.peerRequired) needs.push_back("minicom");
  std::string names;
  for (const std::string& n : needs)
    if (!OnPath(n)) names += " " + n;
  if (!names.empty()) {
    std::fprintf(stderr, "%s needs%s: apt-get install%s\n", command.c_str(), names.c_str(), names.c_str());
    std::exit(kSkipped);
  }
  if (::access(options.dorvale.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "%s: no dorvale at %s (build it, or give --dorvale)\n", command.c_str(),
                 options.dorvale.c_str());
    std::exit(2);
  }
}

// Returns `value` printed with `format`.
std::string Format(const std::string& format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format.c_str(), value);
  return text;
}

}  // namespace

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Options ParseOptions(int argc, char** argv, const char* usage, const std::map<std::string, double>& own,
                     const std::vector<std::string>& needs) {
  Options options;
  options.dorvale = Beside("dorvale");
  options.values = own;
  std::string command = argv[0];
  command = command.substr(command.rfind('/') + 1);
  try {
    if (const char* runs = std::getenv("DORVALE_BENCH_RUNS"); runs && *runs)
      options.runs = std::max(1, std::stoi(runs));
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      auto value = [&] {
        if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
        return std::string(argv[++i]);
      };
      if (a == "--vs-minicom")
        options.peer = options.peerRequired = true;
      else if (a == "--no-peer")
        options.peer = false;
      else if (a == "--runs")
        options.runs = std::max(1, std::stoi(value()));
      else if (a == "--dorvale")
        options.dorvale = value();
      else if (a.rfind("--", 0) == 0 && own.count(a.substr(2)))
        options.values[a.substr(2)] = std::stod(value());
      else
        Usage(usage, a == "-h" || a == "--help" ? 0 : 2);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", command.c_str(), e.what());
    Usage(usage, 2);
  }
  if (char* full = ::realpath(options.dorvale.c_str(), nullptr)) {
    options.dorvale = full;
    std::free(full);
  }
  CheckNeeds(command, needs, options);
  if (options.peer && !OnPath("minicom")) {
    std::fprintf(stderr, "%s: minicom is not installed (apt-get install minicom); measuring dorvale alone\n",
                 command.c_str());
    options.peer = false;
  }
  return options;
}

std::vector<std::string> ProgramNames(const Options& options) {
  if (options.peer) return {"dorvale", "minicom"};
  return {"dorvale"};
}

int RunAll(const std::string& command, const Options& options, Report& report,
           const std::function<void(const std::string& program)>& once) {
  return RunAll(command, options.runs, ProgramNames(options), report, once);
}

int RunAll(const std::string& command, int runs, const std::vector<std::string>& programs, Report& report,
           const std::function<void(const std::string& program)>& once) {
  try {
    for (int run = 1; run <= runs; ++run) {
      for (const std::string& program : programs) {
        once(program);
        report.PrintRun(program, run);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", command.c_str(), e.what());
    return 1;
  }
  report.Finish();
  return 0;
}

Report::Report(std::string bench, std::vector<Figure> figures, std::vector<std::string> programs)
    : bench_(std::move(bench)), figures_(std::move(figures)), programs_(std::move(programs)) {}

void Report::Add(const std::string& program, const std::string& key, double value) {
  values_[program][key].push_back(value);
}

const std::vector<double>* Report::Values(const std::string& program, const std::string& key) const {
  auto p = values_.find(program);
  if (p == values_.end()) return nullptr;
  auto k = p->second.find(key);
  return k == p->second.end() || k->second.empty() ? nullptr : &k->second;
}

std::string Report::PeerOf(const Figure& figure) const {
  if (!figure.peer.empty()) return figure.peer;
  return programs_.size() > 1 ? programs_[1] : "";
}

void Report::PrintRun(const std::string& program, int run) const {
  std::printf("%-9s run %d:", program.c_str(), run);
  std::set<std::string> shown;
  for (const Figure& f : figures_)
    if (const std::vector<double>* v = Values(program, f.key); v && shown.insert(f.key).second)
      std::printf("  %s %.3g", f.key.c_str(), v->back());
  std::printf("\n");
  std::fflush(stdout);
}

void Report::Finish() const {
  bool peers = programs_.size() > 1;
  std::size_t width = 28;
  for (const Figure& f : figures_) {
    width = std::max(width, f.label.size() + 2);
    peers = peers || !f.peer.empty();
  }
  std::size_t runs = 0;
  for (const auto& [program, keys] : values_)
    for (const auto& [key, v] : keys) runs = std::max(runs, v.size());
  std::printf("\n%-*s%10s", static_cast<int>(width),
              ("medians of " + std::to_string(runs) + " run(s)").c_str(), programs_[0].c_str());
  if (peers) std::printf("%16s%10s", programs_.size() > 1 ? programs_[1].c_str() : "peer", "ratio");
  std::printf("\n");
  const char* path = std::getenv("DORVALE_BENCH_RESULTS");
  std::ofstream results;
  if (path && *path) results.open(path, std::ios::app);
  for (const Figure& f : figures_) {
    const std::vector<double>* mine = Values(programs_[0], f.key);
    std::string peer = PeerOf(f);
    const std::vector<double>* theirs = peer.empty() ? nullptr : Values(peer, f.key);
    std::printf("%-*s%10s", static_cast<int>(width), f.label.c_str(),
                mine ? Format(f.format, Median(*mine)).c_str() : "-");
    if (peers) {
      std::string cell = theirs ? Format(f.format, Median(*theirs)) : "-";
      if (theirs && (programs_.size() < 2 || peer != programs_[1])) cell += " (" + peer + ")";
      bool both = mine && theirs && Median(*theirs) != 0;
      std::printf("%16s%10s", cell.c_str(),
                  both ? Format("%.3g", Median(*mine) / Median(*theirs)).c_str() : "-");
    }
    std::printf("\n");
    if (results.is_open() && mine) {
      results << bench_ << '\t' << f.label << '\t' << f.format << '\t' << mine->size() << '\t'
              << Format("%.6g", Median(*mine)) << '\t' << (theirs ? peer : "") << '\t'
              << (theirs ? Format("%.6g", Median(*theirs)) : "") << '\n';
    }
  }
  std::fflush(stdout);
  if (results.is_open() && !results.flush())
    std::fprintf(stderr, "%s: cannot write the results to %s\n", bench_.c_str(), path);
}

}  // namespace bench
