// A tmux server of the bench's own, with its sessions: a terminal of 80x25
// that can be looked at while the program in it runs, as a user sees it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class Tmux {
 public:
  // The server's socket lives in `dir`, so nothing is left behind.
  explicit Tmux(const std::string& dir);
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Starts `command` in an 80x25 session; returns the program's pid.
  pid_t Start(const std::string& session, const std::string& dir, const std::string& command);
  std::string Capture(const std::string& session);
  void Keys(const std::string& session, const std::vector<std::string>& keys);
  // Copies from now on every byte the program writes to its terminal to
  // the end of the file at `path`.
  void Record(const std::string& session, const std::string& path);
  // Ends the session and the program in it, if it still runs.
  void Kill(const std::string& session);
  // Waits until the screen holds `text`; false after `seconds`.
  bool WaitFor(const std::string& session, const std::string& text, double seconds);

 private:
  std::string socket_;
  std::string config_;
};

// The size of a file that a recording writes to, once it has stopped
// growing for 100 ms (tmux passes output on a little after the program
// wrote it); at most `seconds` are waited.
long SettledSize(const std::string& path, double seconds = 5);

// Counts the distinct screens of a session while it runs, sampling every
// 10 ms (so at most about 100 a second).
class ScreenSampler {
 public:
  ScreenSampler(Tmux& tmux, const std::string& session);
  ~ScreenSampler();
  ScreenSampler(const ScreenSampler&) = delete;
  ScreenSampler& operator=(const ScreenSampler&) = delete;
  // Stops sampling and returns the count.
  int Stop();

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> changes_{0};
  std::thread thread_;
};

}  // namespace bench
