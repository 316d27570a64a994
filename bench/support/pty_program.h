// A program run on a terminal the bench owns: a pseudo-terminal of 80x25
// whose master the bench types on, and whose output it reads into a
// terminal emulator as fast as it comes, noting when a screen it waits for
// first appeared. Nothing stands between the keys and the program (unlike
// tmux send-keys), so a key's time is the time it was written.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/scope_guard.h"
#include "process.h"
#include "support/vt_screen.h"

namespace bench {

using Screen = dorvale::testing::VtScreen;
using ScreenTest = std::function<bool(const Screen&)>;

// Tells whether any row of the screen holds `text`.
bool Shows(const Screen& screen, const std::string& text);
// Tells whether dorvale's main menu stands drawn, its prompt on row 24.
bool AtMenu(const Screen& screen);

class PtyProgram;

struct Launch {
  std::vector<std::string> argv;                              // argv[0] a path or a name on the PATH
  std::string dir;                                            // the working directory
  std::vector<std::pair<std::string, std::string>> env = {};  // set over the bench's own
  // Ends the program as a user would, when a signal is slow to (minicom
  // takes 3 s over one); none: SIGTERM.
  std::function<void(PtyProgram&)> quit = {};
};

class PtyProgram {
 public:
  explicit PtyProgram(const Launch& launch);
  // Ends the program if it still runs: its quit keys, then SIGTERM after
  // 2 s, then SIGKILL after 5 s more.
  ~PtyProgram();
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  pid_t pid() const { return pid_; }
  // Just before the program was forked.
  Clock::time_point started() const { return started_; }
  // Writes `bytes` on the terminal at once; returns the time just before.
  Clock::time_point Type(const std::string& bytes);
  // Waits until the screen passes `test`; `at` gets the moment the output
  // that made it so was read.
  bool WaitScreen(const ScreenTest& test, double seconds, Clock::time_point* at = nullptr);
  bool WaitText(const std::string& text, double seconds) {
    return WaitScreen([&](const Screen& s) { return Shows(s, text); }, seconds);
  }
  // Waits for the program to end; its exit status, or -1 after `seconds`.
  int WaitExit(double seconds);

 private:
  void ReadOutput();

  std::function<void(PtyProgram&)> quit_;
  Clock::time_point started_;
  pid_t pid_ = -1;
  int status_ = -1;
  dorvale::UniqueFd master_;
  dorvale::UniqueFd wakeRead_, wakeWrite_;  // ends the reader's wait
  std::mutex mutex_;                        // over everything below
  std::condition_variable changed_;
  Screen screen_{25, 80};
  bool closed_ = false;
  const ScreenTest* watch_ = nullptr;
  bool matched_ = false;
  Clock::time_point matchedAt_;
  std::thread reader_;
};

}  // namespace bench
