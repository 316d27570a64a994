// Options, medians and the results table.
#include "report.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
    if (const char* runs = std::getenv("DORVALE_BENCH_RUNS"); runs && *runs) options.runs = std::max(1, std::stoi(runs));
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      auto value = [&] {
        if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
        return std::string(argv[++i]);
      };
      if (a == "--vs-minicom") options.peer = options.peerRequired = true;
      else if (a == "--no-peer") options.peer = false;
      else if (a == "--runs") options.runs = std::max(1, std::stoi(value()));
      else if (a == "--dorvale") options.dorvale = value();
      else if (a.rfind("--", 0) == 0 && own.count(a.substr(2))) options.values[a.substr(2)] = std::stod(value());
      else Usage(usage, a == "-h" || a == "--help" ? 0 : 2);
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
  try {
    for (int run = 1; run <= options.runs; ++run) {
      for (const std::string& program : ProgramNames(options)) {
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

void Report::PrintRun(const std::string& program, int run) const {
  std::printf("%-8s run %d:", program.c_str(), run);
  for (const Figure& f : figures_)
    if (const std::vector<double>* v = Values(program, f.key)) std::printf("  %s %.3g", f.key.c_str(), v->back());
  std::printf("\n");
  std::fflush(stdout);
}

void Report::Finish() const {
  bool peer = programs_.size() > 1;
  std::size_t width = 28;
  for (const Figure& f : figures_) width = std::max(width, f.label.size() + 2);
  std::size_t runs = 0;
  for (const auto& [program, keys] : values_)
    for (const auto& [key, v] : keys) runs = std::max(runs, v.size());
  std::printf("\n%-*s", static_cast<int>(width), ("medians of " + std::to_string(runs) + " run(s)").c_str());
  for (const std::string& p : programs_) std::printf("%10s", p.c_str());
  if (peer) std::printf("%10s", "ratio");
  std::printf("\n");
  const char* path = std::getenv("DORVALE_BENCH_RESULTS");
  std::ofstream results;
  if (path && *path) results.open(path, std::ios::app);
  for (const Figure& f : figures_) {
    std::printf("%-*s", static_cast<int>(width), f.label.c_str());
    std::vector<const std::vector<double>*> v;
    for (const std::string& p : programs_) {
      v.push_back(Values(p, f.key));
      std::printf("%10s", v.back() ? Format(f.format, Median(*v.back())).c_str() : "-");
    }
    bool both = peer && v[0] && v[1];
    if (both) {
      double mine = Median(*v[0]), theirs = Median(*v[1]);
      std::printf("%10s", theirs != 0 ? Format("%.3g", mine / theirs).c_str() : "-");
    }
    std::printf("\n");
    if (results.is_open() && v[0]) {
      results << bench_ << '\t' << f.label << '\t' << f.format << '\t' << v[0]->size() << '\t'
              << Format("%.6g", Median(*v[0])) << '\t' << (both ? programs_[1] : "") << '\t'
              << (both ? Format("%.6g", Median(*v[1])) : "") << '\n';
    }
  }
  std::fflush(stdout);
  if (results.is_open() && !results.flush())
    std::fprintf(stderr, "%s: cannot write the results to %s\n", bench_.c_str(), path);
}

}  // namespace bench
