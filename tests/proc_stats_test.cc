#include "support/proc_stats.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace dorvale::testing {
namespace {

// Returns the processor time the calling thread has used, in seconds.
double ThreadSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Burns `seconds` of processor time on the calling thread, however busy
// the machine is.
void Spin(double seconds) {
  double until = ThreadSeconds() + seconds;
  while (ThreadSeconds() < until) {
  }
}

TEST(ProcStatsTest, TheCostsOfEveryThreadCount) {
  // The main thread sleeps while another works: reading only the main
  // thread's figures would see next to nothing.
  double before = CpuSeconds(::getpid());
  long wakeups = CostsOf(::getpid()).wakeups;
  std::promise<void> measured;
  std::promise<void> spun;
  std::thread worker([&] {
    Spin(0.2);
    spun.set_value();
    measured.get_future().wait();
  });
  spun.get_future().wait();
  double used = CpuSeconds(::getpid()) - before;
  long woken = CostsOf(::getpid()).wakeups - wakeups;
  measured.set_value();
  worker.join();
  EXPECT_GE(used, 0.18) << "0.2 s spun, less a tick not yet accounted";
  EXPECT_GT(woken, 0) << "the main thread's wait ended";
}

TEST(ProcStatsTest, MemoryOfALiveProcessAndOfOneGone) {
  ResidentMemory self = ReadResidentMemory(::getpid());
  EXPECT_GT(self.currentKb, 0);
  // The kernel brings the peak up to date lazily: it may lag the current
  // size by a few pages, but it is there.
  EXPECT_GT(self.peakKb, self.currentKb / 2);

  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  ResidentMemory gone = ReadResidentMemory(child);
  EXPECT_EQ(gone.peakKb, -1);
  EXPECT_EQ(gone.currentKb, -1);
  EXPECT_EQ(CpuSeconds(child), 0);
}

}  // namespace
}  // namespace dorvale::testing
