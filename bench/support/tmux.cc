// Driving tmux through its command line.
#include "tmux.h"

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include "process.h"

namespace bench {

Tmux::Tmux(const std::string& dir) : socket_(dir + "/tmux.socket"), config_(dir + "/tmux.conf") {
  std::ofstream(config_) << "set -g status off\nset -g default-terminal screen\n";
}

Tmux::~Tmux() {
  try {
    Run({"tmux", "-S", socket_, "kill-server"});
  } catch (const std::exception&) {
  }
}

pid_t Tmux::Start(const std::string& session, const std::string& dir, const std::string& command) {
  Run({"tmux", "-S", socket_, "-f", config_, "new-session", "-d", "-s", session, "-x", "80", "-y", "25", "-c",
       dir, command},
      false);
  return std::stoi(Run({"tmux", "-S", socket_, "display-message", "-p", "-t", session, "#{pane_pid}"}));
}

std::string Tmux::Capture(const std::string& session) {
  return Run({"tmux", "-S", socket_, "capture-pane", "-p", "-t", session});
}

void Tmux::Keys(const std::string& session, const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"tmux", "-S", socket_, "send-keys", "-t", session};
  args.insert(args.end(), keys.begin(), keys.end());
  Run(args);
}

void Tmux::Record(const std::string& session, const std::string& path) {
  Run({"tmux", "-S", socket_, "pipe-pane", "-O", "-t", session, "exec cat >> " + Quote(path)}, false);
}

void Tmux::Kill(const std::string& session) {
  try {
    Run({"tmux", "-S", socket_, "kill-session", "-t", session});
  } catch (const std::exception&) {
  }
}

bool Tmux::WaitFor(const std::string& session, const std::string& text, double seconds) {
  auto start = Clock::now();
  while (SecondsSince(start) < seconds) {
    if (Capture(session).find(text) != std::string::npos) return true;
    Sleep(0.02);
  }
  return false;
}

long SettledSize(const std::string& path, double seconds) {
  auto size = [&] {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0L;
  };
  auto start = Clock::now();
  long last = size();
  while (SecondsSince(start) < seconds) {
    Sleep(0.1);
    long now = size();
    if (now == last) break;
    last = now;
  }
  return last;
}

ScreenSampler::ScreenSampler(Tmux& tmux, const std::string& session)
    : thread_([this, &tmux, session] {
        std::string last;
        while (!stop_) {
          std::string now;
          try {
            now = tmux.Capture(session);
          } catch (const std::exception&) {
            return;  // the session has gone
          }
          if (now != last) ++changes_;
          last = now;
          Sleep(0.01);
        }
      }) {}

ScreenSampler::~ScreenSampler() { Stop(); }

int ScreenSampler::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  return changes_;
}

}  // namespace bench
