// What the kernel says a running process has cost so far, from /proc: the
// processor time and the sleeps of all its threads, and its resident
// memory. Shared by the tests that bound a cost and the benchmarks.
#pragma once

#include <sys/types.h>

namespace dorvale::testing {

// A process's costs, summed over the threads it has now (those that have
// ended are not counted: the kernel keeps their time in clock ticks only).
struct ProcessCosts {
  double cpuSeconds = 0;  // time on a processor (schedstat, nanosecond resolution)
  long wakeups = 0;       // voluntary context switches: each sleep that ended
};
ProcessCosts CostsOf(pid_t pid);

// Returns the processor time a process has used so far, in seconds.
double CpuSeconds(pid_t pid);

// A process's peak and present resident sizes, in kB; -1 when it is gone.
struct ResidentMemory {
  long peakKb = -1;     // VmHWM
  long currentKb = -1;  // VmRSS
};
ResidentMemory ReadResidentMemory(pid_t pid);

}  // namespace dorvale::testing
