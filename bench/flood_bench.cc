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
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kLineBytes = 82;
constexpr double kPacedBytesPerSecond = 9600 / 10.0;

double SecondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

void Sleep(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Finds `name` on the PATH.
bool OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string file = dirs.substr(start, end - start) + "/" + name;
    if (::access(file.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Runs a command without a shell and returns what it printed; throws when
// it cannot be started or fails. A command that leaves a daemon behind
// (the tmux server) must not `capture`: the daemon would hold the pipe.
std::string Run(const std::vector<std::string>& args, bool capture = true) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture)
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; rc == 0 && (n = ::read(out[0], buf, sizeof buf)) != 0;)
    if (n > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  if (rc != 0) throw std::runtime_error("cannot run " + args[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(args[0] + " " + (args.size() > 3 ? args[3] : "") + " failed");
  return text;
}

// Returns the CPU time a process has used, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns / 1e9;
}

// A fresh directory under /tmp, removed at the end.
struct TempDir {
  std::string path;
  TempDir() {
    char name[] = "/tmp/flood-bench.XXXXXX";
    if (!::mkdtemp(name)) throw std::runtime_error("cannot make a directory in /tmp");
    path = name;
  }
  ~TempDir() { Run({"rm", "-rf", path}); }
};

// The TNC side: a pseudo-terminal whose slave the program opens through a
// link. The bench keeps a descriptor of the slave too, so the line lives
// whatever the program does, and it can count what waits unread there.
class Tnc {
 public:
  explicit Tnc(const std::string& link) : link_(link) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
      throw std::runtime_error("cannot make a pseudo-terminal");
    std::string slave = ::ptsname(master_);
    keep_ = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios t{};
    ::tcgetattr(keep_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(keep_, TCSANOW, &t);
    if (::symlink(slave.c_str(), link.c_str()) != 0) throw std::runtime_error("cannot link " + link);
  }
  ~Tnc() {
    ::unlink(link_.c_str());
    ::close(keep_);
    ::close(master_);
  }

  // Bytes the program has not read yet.
  int Unread() const {
    int n = 0;
    return ::ioctl(keep_, FIONREAD, &n) == 0 ? n : -1;
  }
  // Writes `bytes` as fast as they are taken; false when `stop` was set first.
  bool Write(const std::string& bytes, const std::atomic<bool>& stop,
             std::atomic<std::size_t>* written = nullptr) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      if (stop) return false;
      ssize_t n = ::write(master_, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 4096));
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        if (written) *written = done;
        continue;
      }
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, 20);
    }
    return true;
  }
  // Throws away what the program sends (its echo, its commands).
  void DropInput() {
    char buf[4096];
    while (::read(master_, buf, sizeof buf) > 0) {
    }
  }

 private:
  std::string link_;
  int master_ = -1;
  int keep_ = -1;
};

// A tmux server of the bench's own, with its sessions.
class Tmux {
 public:
  // The server's socket lives in `dir`, so nothing is left behind.
  explicit Tmux(const std::string& dir) : socket_(dir + "/tmux.socket") {
    config_ = dir + "/tmux.conf";
    std::ofstream(config_) << "set -g status off\nset -g default-terminal screen\n";
  }
  ~Tmux() {
    try {
      Run({"tmux", "-S", socket_, "kill-server"});
    } catch (const std::exception&) {
    }
  }
  // Starts `command` in an 80x25 session; returns the program's pid.
  pid_t Start(const std::string& session, const std::string& dir, const std::string& command) {
    Run({"tmux", "-S", socket_, "-f", config_, "new-session", "-d", "-s", session, "-x", "80", "-y",
         "25", "-c", dir, command},
        false);
    return std::stoi(Run({"tmux", "-S", socket_, "display-message", "-p", "-t", session, "#{pane_pid}"}));
  }
  std::string Capture(const std::string& session) {
    return Run({"tmux", "-S", socket_, "capture-pane", "-p", "-t", session});
  }
  void Keys(const std::string& session, const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"tmux", "-S", socket_, "send-keys", "-t", session};
    args.insert(args.end(), keys.begin(), keys.end());
    Run(args);
  }
  // Ends the session and the program in it, if it still runs.
  void Kill(const std::string& session) {
    try {
      Run({"tmux", "-S", socket_, "kill-session", "-t", session});
    } catch (const std::exception&) {
    }
  }
  // Waits until the screen holds `text`; false after `seconds`.
  bool WaitFor(const std::string& session, const std::string& text, double seconds) {
    auto start = Clock::now();
    while (SecondsSince(start) < seconds) {
      if (Capture(session).find(text) != std::string::npos) return true;
      Sleep(0.02);
    }
    return false;
  }

 private:
  std::string socket_;
  std::string config_;
};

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

// Quotes a word for the shell tmux runs the command with.
std::string Quote(const std::string& word) {
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The value lines of a station data file with the built-in settings and
// the TNC's link as its port.
std::string DataFile(const std::string& port) {
  const char* lines[] = {"PK232", "N0CALL", "COM1:1200,E,7,1,CS60000,RB15360", "@PORT@", "RESTART", "3",
                         "D", "CONV", "T", "*** DISCONNECTED", "17", "19", "5", "*", "ECHO OFF",
                         "MY PK232", "AWLEN 8", "PARITY 0", "2", "Varnholt BBS ", "Mail", "18", "3",
                         "Ready to receive mail!", "For ASCII END text with /EX as the last line",
                         "For binary file send  /B FILENAME.EXT  now!", "MAIL RECEIVED AT ", "5", "100",
                         "100", "500", "5000", "6000", "***", "", "", "", "", "", "", "", "", "", ""};
  std::string text;
  for (const char* line : lines) text += (std::strcmp(line, "@PORT@") == 0 ? port : line) + std::string("\r\n");
  return text;
}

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

// Counts the distinct screens of a session while it runs.
class ScreenSampler {
 public:
  ScreenSampler(Tmux& tmux, const std::string& session)
      : thread_([this, &tmux, session] {
          std::string last;
          while (!stop_) {
            std::string now = tmux.Capture(session);
            if (now != last) ++changes_;
            last = now;
            Sleep(0.01);
          }
        }) {}
  // Stops sampling and returns the count.
  int Stop() {
    stop_ = true;
    thread_.join();
    return changes_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> changes_{0};
  std::thread thread_;
};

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
  TempDir dir;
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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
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
  char self[4096] = {};
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string here = length > 0 ? std::string(self, static_cast<std::size_t>(length)) : argv[0];
  std::string dorvale = here.substr(0, here.rfind('/') + 1) + "dorvale";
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
      else if (a == "--dorvale") {
        dorvale = value();
        if (char* full = ::realpath(dorvale.c_str(), nullptr)) {
          dorvale = full;
          std::free(full);
        }
      }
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
