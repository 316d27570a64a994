// Test doubles for the platform services: a clock whose time only moves when
// the program sleeps (or when a fake says work took time), a keyboard fed
// from the test, and a terminal that only counts what it is asked to show.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/errors.h"
#include "console/command_shell.h"
#include "console/keyboard.h"
#include "console/terminal.h"

namespace dorvale::testing {

class FakeClock : public Clock {
 public:
  MonoTime Now() override { return now_; }
  LocalDateTime LocalNow() override { return local_; }
  // Jumps to the earliest of the deadline and the sources' next events,
  // until a waker is ready or the deadline has passed.
  void SleepUntil(MonoTime deadline, const std::vector<WaitSource*>& wakers) override;

  void Advance(MonoTime by) { now_ += by; }
  // How often long work has looked at the sources (Tend() past its limit).
  int glances() const { return glances_; }
  void SetLocal(LocalDateTime t) { local_ = t; }
  int sleeps() const { return sleeps_; }
  // Called after every sleep; tests use it to let things happen "meanwhile".
  std::function<void()> afterSleep;
  // Called as every sleep begins, with what it waits for: a test can tell
  // the loop's own wait for a byte or a key from a pause.
  std::function<void(MonoTime deadline, const std::vector<WaitSource*>& wakers)> beforeSleep;
  // Called when the program would wait for ever: the test may give input
  // (returning true) or let the wait fail.
  std::function<bool()> whenStuck;

 private:
  MonoTime now_{0};
  LocalDateTime local_{2026, 12, 20, 9, 5, 7};
  int sleeps_ = 0;
  int glances_ = 0;

 protected:
  void Glance(const std::vector<WaitSource*>& sources) override;
};

// Keys typed by the test: each entry is one key ("a", "\r", ExtendedKey(16)).
class FakeKeySource : public KeySource {
 public:
  std::string NextKey() override;
  bool Ready() override { return !keys_.empty(); }
  void Type(const std::string& text);  // one key per character
  void Press(const std::string& key) { keys_.push_back(key); }
  bool Empty() const { return keys_.empty(); }

 private:
  std::deque<std::string> keys_;
};

class NullTerminal : public Terminal {
 public:
  void Present(const Screen&) override {
    ++presents;
    if (onPresent) onPresent();
  }
  // Called at every Present: just before the program waits, and when a
  // frame is due during long work.
  std::function<void()> onPresent;
  void Suspend(const Screen& screen) override {
    ++suspends;
    if (onSuspend) onSuspend(screen);
  }
  std::function<void(const Screen&)> onSuspend;
  void Resume() override { ++resumes; }
  int presents = 0, suspends = 0, resumes = 0;
};

class FakeShell : public CommandShell {
 public:
  void Run() override {
    ++runs;
    if (failWith) throw BasicError(failWith);
    if (whileRunning) whileRunning();
  }
  // Called as the shell runs, to look at what the program left behind.
  std::function<void()> whileRunning;
  int runs = 0;
  int failWith = 0;
};

}  // namespace dorvale::testing
