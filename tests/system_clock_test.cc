// The real clock against pipes: what wakes a sleep, what is only serviced,
// and that a sleep sleeps (counted passes) even when a descriptor stays
// readable or a signal interrupts poll().
#include "platform/system_clock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace dorvale {
namespace {

using std::chrono::milliseconds;

// A pipe whose read end a source watches; closes both ends on the way out.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    CloseWrite();
    if (fds[0] >= 0) ::close(fds[0]);
  }
  void Write(const std::string& s) { ASSERT_EQ(::write(fds[1], s.data(), s.size()), ssize_t(s.size())); }
  void CloseWrite() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
};

// A source on a pipe: Ready once it has taken `readyAt` bytes (never, by
// default); `drain` false leaves the bytes in the pipe, like a full buffer.
class PipeSource : public WaitSource {
 public:
  explicit PipeSource(int fd) : fd_(fd) {}
  int Fd() const override { return fd_; }
  bool Ready() override { return got.size() >= readyAt; }
  void Service() override {
    ++services;
    if (!drain) return;
    char buf[256];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  }
  std::optional<MonoTime> NextEvent() override {
    ++eventQueries;
    return event;
  }

  std::string got;
  std::size_t readyAt = SIZE_MAX;
  bool drain = true;
  int services = 0;
  int eventQueries = 0;
  std::optional<MonoTime> event;

 private:
  int fd_;
};

// A source without a descriptor that turns ready at a time of its own.
class TimedSource : public WaitSource {
 public:
  TimedSource(Clock& clock, MonoTime at) : clock_(clock), at_(at) {}
  bool Ready() override { return clock_.Now() >= at_; }
  std::optional<MonoTime> NextEvent() override { return at_; }

 private:
  Clock& clock_;
  MonoTime at_;
};

class SystemClockTest : public ::testing::Test {
 protected:
  // Returns how long `f` took.
  template <typename F>
  MonoTime Timed(F f) {
    MonoTime start = clock.Now();
    f();
    return clock.Now() - start;
  }
  SystemClock clock;
};

TEST_F(SystemClockTest, WakerDataEndsTheSleepAtOnce) {
  Pipe p;
  PipeSource waker(p.fds[0]);
  waker.readyAt = 1;
  std::thread writer([&] {
    std::this_thread::sleep_for(milliseconds(50));
    p.Write("k");
  });
  MonoTime took = Timed([&] { clock.SleepUntil(clock.Now() + std::chrono::seconds(5), {&waker}); });
  writer.join();
  EXPECT_EQ(waker.got, "k");
  EXPECT_LT(took, std::chrono::seconds(3));
}

TEST_F(SystemClockTest, BackgroundSourceIsServicedWithoutEndingTheSleep) {
  Pipe p;
  PipeSource background(p.fds[0]);
  background.readyAt = 1;  // ready, but a background source does not wake
  clock.AddBackground(&background);
  p.Write("data");
  MonoTime took = Timed([&] { clock.SleepUntil(clock.Now() + milliseconds(150), {}); });
  EXPECT_EQ(background.got, "data");
  EXPECT_GE(took, milliseconds(150));
  EXPECT_LT(took, std::chrono::seconds(3));
}

TEST_F(SystemClockTest, DeadlineIsKept) {
  MonoTime deadline = clock.Now() + milliseconds(120);
  clock.SleepUntil(deadline, {});
  MonoTime woke = clock.Now();
  EXPECT_GE(woke, deadline);
  EXPECT_LT(woke, deadline + std::chrono::seconds(2));
}

TEST_F(SystemClockTest, PassedDeadlineStillServicesOnce) {
  Pipe p;
  PipeSource background(p.fds[0]);
  clock.AddBackground(&background);
  p.Write("x");
  MonoTime took = Timed([&] { clock.SleepUntil(clock.Now() - milliseconds(1), {}); });
  EXPECT_EQ(background.got, "x");
  EXPECT_EQ(background.services, 1);
  EXPECT_LT(took, milliseconds(500));
}

TEST_F(SystemClockTest, ReadyWakerReturnsWithoutSleeping) {
  Pipe p;
  PipeSource waker(p.fds[0]);
  waker.readyAt = 0;
  MonoTime took = Timed([&] { clock.SleepUntil(clock.Now() + std::chrono::seconds(5), {&waker}); });
  EXPECT_LT(took, milliseconds(500));
}

TEST_F(SystemClockTest, SourceEventShortensThePoll) {
  TimedSource timed(clock, clock.Now() + milliseconds(80));
  MonoTime took = Timed([&] { clock.SleepUntil(clock.Now() + std::chrono::seconds(5), {&timed}); });
  EXPECT_GE(took, milliseconds(80));
  EXPECT_LT(took, std::chrono::seconds(3));
}

// A descriptor still readable after Service() is looked at again after 4,
// 8, 16, 32 and 64 ms, then every 100 ms: six times in a sleep of 200 ms.
constexpr int kServicesIn200Ms = 8;

TEST_F(SystemClockTest, UndrainedDescriptorDoesNotSpin) {
  Pipe p;
  PipeSource full(p.fds[0]);
  full.drain = false;
  clock.AddBackground(&full);
  p.Write("stuck");
  MonoTime took = Timed([&] { clock.SleepUntil(clock.Now() + milliseconds(200), {}); });
  EXPECT_GE(took, milliseconds(200));
  EXPECT_LE(full.services, kServicesIn200Ms);
  EXPECT_LE(full.eventQueries, 2 * kServicesIn200Ms);
}

TEST_F(SystemClockTest, UndrainedWakerDoesNotSpin) {
  Pipe p;
  PipeSource waker(p.fds[0]);
  waker.drain = false;
  p.Write("stuck");
  MonoTime took = Timed([&] { clock.SleepUntil(clock.Now() + milliseconds(200), {&waker}); });
  EXPECT_GE(took, milliseconds(200));
  EXPECT_LE(waker.services, kServicesIn200Ms);
}

TEST_F(SystemClockTest, HungUpDescriptorDoesNotSpin) {
  Pipe p;
  PipeSource gone(p.fds[0]);
  clock.AddBackground(&gone);
  p.CloseWrite();  // poll reports POLLHUP for ever
  MonoTime took = Timed([&] { clock.SleepUntil(clock.Now() + milliseconds(200), {}); });
  EXPECT_GE(took, milliseconds(200));
  EXPECT_LE(gone.services, kServicesIn200Ms);
}

TEST_F(SystemClockTest, ADescriptorThatStaysReadableWakesALongSleepTenTimesASecondAtMost) {
  Pipe p;
  PipeSource full(p.fds[0]);
  full.drain = false;
  clock.AddBackground(&full);
  p.Write("stuck");
  clock.SleepUntil(clock.Now() + std::chrono::seconds(1), {});
  EXPECT_GE(full.services, 5) << "looked at again and again";
  EXPECT_LE(full.services, 16) << "5 times in the first 0.1 s, then every 0.1 s";
}

// A background source that finds more waiting just after its first
// Service(), as the mail hook does when a command ends just then.
class LateSource : public PipeSource {
 public:
  LateSource(Pipe& pipe, Clock& clock) : PipeSource(pipe.fds[0]), pipe_(pipe), clock_(clock) {}
  void Service() override {
    PipeSource::Service();
    times.push_back(clock_.Now());
    if (times.size() == 1) pipe_.Write("late");
  }
  std::vector<MonoTime> times;

 private:
  Pipe& pipe_;
  Clock& clock_;
};

TEST_F(SystemClockTest, ASourceMutedInALongSleepIsServicedAgainSoon) {
  Pipe p;
  LateSource late(p, clock);
  clock.AddBackground(&late);
  p.Write("first");
  clock.SleepUntil(clock.Now() + std::chrono::seconds(2), {});
  EXPECT_EQ(late.got, "firstlate");
  ASSERT_EQ(late.times.size(), 2u) << "once for each, and not again once drained";
  EXPECT_LT(late.times[1] - late.times[0], milliseconds(500)) << "4 ms, with room for a loaded machine";
}

TEST_F(SystemClockTest, DueEventOfAnUnreadySourceDoesNotSpin) {
  Pipe p;
  PipeSource stale(p.fds[0]);
  stale.event = clock.Now() - milliseconds(10);
  MonoTime took = Timed([&] { clock.SleepUntil(clock.Now() + milliseconds(200), {&stale}); });
  EXPECT_GE(took, milliseconds(200));
  EXPECT_LE(stale.eventQueries, 5);
}

std::atomic<int> interrupts{0};
// Counts a signal; installed without SA_RESTART, so poll() fails with EINTR.
void CountInterrupt(int) { ++interrupts; }

TEST_F(SystemClockTest, SignalDoesNotCutTheSleepShort) {
  struct sigaction sa {
  }, old{};
  sa.sa_handler = CountInterrupt;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);
  int before = interrupts.load();
  pthread_t sleeper = pthread_self();
  std::thread kicker([sleeper] {
    std::this_thread::sleep_for(milliseconds(40));
    pthread_kill(sleeper, SIGUSR1);
  });
  MonoTime took = Timed([&] { clock.SleepUntil(clock.Now() + milliseconds(200), {}); });
  kicker.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(interrupts.load(), before + 1);
  EXPECT_GE(took, milliseconds(200));
}

// A source that waits for room to write on a pipe.
class RoomSource : public WaitSource {
 public:
  explicit RoomSource(int fd) : fd_(fd) {}
  int Fd() const override { return fd_; }
  bool WantsRoom() const override { return true; }
  bool Ready() override { return room; }
  void Service() override { room = true; }
  bool room = false;

 private:
  int fd_;
};

TEST_F(SystemClockTest, ASourceWaitingForRoomWakesWhenThereIsRoom) {
  Pipe p;
  ASSERT_EQ(::fcntl(p.fds[1], F_SETFL, O_NONBLOCK), 0);
  std::string chunk(4096, 'x');
  while (::write(p.fds[1], chunk.data(), chunk.size()) > 0) {
  }
  RoomSource room(p.fds[1]);
  std::thread reader([&] {
    std::this_thread::sleep_for(milliseconds(60));
    char buf[8192];
    EXPECT_GT(::read(p.fds[0], buf, sizeof buf), 0);
  });
  MonoTime took = Timed([&] { clock.SleepUntil(clock.Now() + std::chrono::seconds(5), {&room}); });
  reader.join();
  EXPECT_TRUE(room.room);
  EXPECT_GE(took, milliseconds(50));
  EXPECT_LT(took, std::chrono::seconds(3));
}

// A background source that notes when the clock lets it act.
class Watcher : public WaitSource {
 public:
  bool Ready() override { return false; }
  void BeforeSleep() override { ++sleeps; }
  void WhileBusy(MonoTime) override { ++busy; }
  int sleeps = 0, busy = 0;
};

TEST_F(SystemClockTest, BackgroundSourcesActBeforeASleepThatSleeps) {
  Watcher watcher;
  clock.AddBackground(&watcher);
  clock.SleepUntil(clock.Now() + milliseconds(5), {});
  EXPECT_EQ(watcher.sleeps, 1);
  Pipe p;
  PipeSource ready(p.fds[0]);
  ready.readyAt = 0;
  clock.SleepUntil(clock.Now() + milliseconds(5), {&ready});
  EXPECT_EQ(watcher.sleeps, 1) << "a waker was ready: no sleep, nothing to draw";
  clock.RemoveBackground(&watcher);
}

TEST_F(SystemClockTest, TendingLooksAtTheSourcesAboutOnceAMillisecond) {
  Pipe p;
  PipeSource keys(p.fds[0]);
  Watcher watcher;
  clock.AddBackground(&watcher);
  p.Write("k");
  clock.Tend(&keys);
  EXPECT_EQ(keys.got, "k") << "the first call looks at once";
  MonoTime start = clock.Now();
  while (clock.Now() - start < milliseconds(20)) {
    clock.Tend(&keys);
    clock.Tend(&keys);
  }
  EXPECT_GE(watcher.busy, 2);
  EXPECT_LE(watcher.busy, 22) << "not a look for every call";
  p.Write("late");
  std::this_thread::sleep_for(milliseconds(2));
  int calls = 0;
  while (keys.got != "klate" && calls < 1000) {
    clock.Tend(&keys);
    ++calls;
  }
  EXPECT_LE(calls, kTendCallsPerTimeCheck) << "looked again within a few dozen calls";
  clock.RemoveBackground(&watcher);
}

TEST_F(SystemClockTest, LocalTimeIsACalendarDate) {
  LocalDateTime t = clock.LocalNow();
  EXPECT_GE(t.year, 2024);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_GE(t.day, 1);
  EXPECT_LE(t.day, 31);
  EXPECT_LE(t.hour, 23);
}

}  // namespace
}  // namespace dorvale
