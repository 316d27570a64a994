// Processes for the benchmarks: starting a command, finding one, and what
// the kernel says a running process has cost so far.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/proc_stats.h"

namespace bench {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t);
double Seconds(Clock::duration d);
void Sleep(double seconds);

// Tells whether `name` is a program on the PATH.
bool OnPath(const std::string& name);

// Runs a command without a shell and returns what it printed; throws when
// it cannot be started or fails. A command that leaves a daemon behind
// (the tmux server) must not `capture`: the daemon would hold the pipe.
std::string Run(const std::vector<std::string>& args, bool capture = true);

// A program started in the background, its output going to files; ended
// (SIGTERM, then SIGKILL after 5 s) when the object goes.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }
  // Tells whether it still runs.
  bool Running();

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

// Quotes a word for a shell.
std::string Quote(const std::string& word);

// The path of `name` in the directory this benchmark was built into.
std::string Beside(const std::string& name);

// What a process has cost (processor time, wake-ups, memory), as the
// tests read it.
using Costs = dorvale::testing::ProcessCosts;
using dorvale::testing::CostsOf;
using dorvale::testing::CpuSeconds;

// The peak resident size (VmHWM) of a process, in kB; -1 when it is gone.
long PeakResidentKb(pid_t pid);

}  // namespace bench
