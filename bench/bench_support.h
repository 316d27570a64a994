// What the benchmarks share: running commands, the CPU time of a process,
// a scratch directory, the TNC's side of a pseudo-terminal, a tmux server
// of the bench's own with its 80x25 sessions, the station data file, and
// counting the screens a session shows.
#pragma once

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
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

inline void Sleep(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Finds `name` on the PATH.
inline bool OnPath(const std::string& name) {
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
inline std::string Run(const std::vector<std::string>& args, bool capture = true) {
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
inline double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns / 1e9;
}

// A fresh directory under /tmp, removed at the end.
struct TempDir {
  std::string path;
  explicit TempDir(const std::string& prefix = "bench") {
    std::string name = "/tmp/" + prefix + ".XXXXXX";
    if (!::mkdtemp(name.data())) throw std::runtime_error("cannot make a directory in /tmp");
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
  // Appends to `into` what the program sent, waiting at most `seconds` for
  // it; false when nothing came.
  bool Read(std::string& into, double seconds) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
    char buf[65536];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    into.append(buf, static_cast<std::size_t>(n));
    return true;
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

// Quotes a word for the shell tmux runs the command with.
inline std::string Quote(const std::string& word) {
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The value lines of a station data file with the built-in settings and
// the TNC's link as its port; `pauses`, when given, replaces the short,
// medium and long pause and the idle limit (data-file items 20 to 23).
inline std::string DataFile(const std::string& port, const std::vector<std::string>& pauses = {}) {
  std::vector<std::string> lines = {
      "PK232", "N0CALL", "COM1:1200,E,7,1,CS60000,RB15360", port, "RESTART", "3", "D", "CONV", "T",
      "*** DISCONNECTED", "17", "19", "5", "*", "ECHO OFF", "MY PK232", "AWLEN 8", "PARITY 0", "2",
      "Varnholt BBS ", "Mail", "18", "3", "Ready to receive mail!",
      "For ASCII END text with /EX as the last line", "For binary file send  /B FILENAME.EXT  now!",
      "MAIL RECEIVED AT ", "5", "100", "100", "500", "5000", "6000", "***", "", "", "", "", "", "", "",
      "", "", ""};
  for (std::size_t i = 0; i < pauses.size() && i < 4; ++i) lines[29 + i] = pauses[i];
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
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


inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}


// Returns the dorvale built beside the running bench.
inline std::string DorvaleBeside(const char* argv0) {
  char self[4096] = {};
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string here = length > 0 ? std::string(self, static_cast<std::size_t>(length)) : argv0;
  return here.substr(0, here.rfind('/') + 1) + "dorvale";
}

// Returns a path made absolute, or as it is when it does not exist.
inline std::string FullPath(const std::string& path) {
  char* full = ::realpath(path.c_str(), nullptr);
  if (!full) return path;
  std::string out = full;
  std::free(full);
  return out;
}

}  // namespace bench
