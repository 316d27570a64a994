// Time, and sleeping until something happens.
//
// Every wait of the program goes through Clock::SleepUntil: it sleeps until
// a deadline passes or one of the "wakers" has something for the program.
// Background sources (the serial port draining into its buffer, the
// terminal's keys and signals, the screen) are serviced during every sleep
// but do not end it; just before a sleep that really sleeps they may act
// (the screen draws itself), so what the user sees is what the program
// shows while it waits.
//
// Long work that does not sleep (a flood of received text, a long write)
// calls Tend() as often as it likes, even for every byte: at most once a
// millisecond of clock time it takes in what the sources' descriptors have
// and lets the background sources do their periodic work (the screen draws
// a frame when one is due). So keys, resizes and terminating signals take
// effect wherever the program is. The time itself is read only once in
// kTendCallsPerTimeCheck calls, and a sleep that has just polled every
// source counts as a look.
//
// The real clock polls file descriptors; the test clock jumps its time
// forward, so tests run pass by pass without real waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dorvale {

// Monotonic time since an arbitrary start.
using MonoTime = std::chrono::microseconds;
inline constexpr MonoTime kForever = MonoTime::max();
// How often Tend() looks at the descriptors at most.
inline constexpr MonoTime kTendInterval = std::chrono::milliseconds(1);
// How many calls of Tend() read the time once: reading it for every byte of
// a flood would cost more than taking the byte.
inline constexpr int kTendCallsPerTimeCheck = 64;

struct LocalDateTime {
  int year = 1980, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  int utcOffsetMinutes = 0;  // east of Greenwich: +60 in Central Europe in winter
};

// "MM-DD-YYYY", as the date is shown and stored.
std::string FormatDate(const LocalDateTime& t);
// "HH:MM:SS" on the 24-hour clock.
std::string FormatTime(const LocalDateTime& t);

class WaitSource {
 public:
  virtual ~WaitSource() = default;
  // The descriptor to poll, or -1 for a source without one.
  virtual int Fd() const { return -1; }
  // True when the source waits for room to write on Fd() rather than for
  // input on it.
  virtual bool WantsRoom() const { return false; }
  // True when the source has something for the program right now.
  virtual bool Ready() = 0;
  // Takes in what arrived; called when Fd() is readable (or writable, for
  // a source that WantsRoom()).
  virtual void Service() {}
  // True when the last Service() is known to have taken all the descriptor
  // held (a read that came back short), so the clock need not look again
  // whether it stays readable.
  virtual bool Emptied() const { return false; }
  // When the source turns ready by itself (an escape timeout running out,
  // a test fake's scheduled input); nullopt when it never does.
  virtual std::optional<MonoTime> NextEvent() { return std::nullopt; }
  // Called for a background source just before the clock really sleeps.
  virtual void BeforeSleep() {}
  // Called for a background source whenever long work tends the clock.
  virtual void WhileBusy(MonoTime /*now*/) {}
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonoTime Now() = 0;
  virtual LocalDateTime LocalNow() = 0;
  // Sleeps until `deadline` or until one of `wakers` is Ready().
  virtual void SleepUntil(MonoTime deadline, const std::vector<WaitSource*>& wakers) = 0;
  // Keeps the program live during long work; see the file comment.
  // `also` is a source to look at besides the background ones.
  void Tend(WaitSource* also = nullptr);

  void AddBackground(WaitSource* source) { background_.push_back(source); }
  void RemoveBackground(WaitSource* source);

 protected:
  // Services, without sleeping, each of `sources` whose descriptor is
  // readable now.
  virtual void Glance(const std::vector<WaitSource*>& sources) = 0;
  // Returns `wakers` and the background sources, each once.
  std::vector<WaitSource*> AllSources(const std::vector<WaitSource*>& wakers) const;
  // Lets the background sources act before a sleep, unless a waker is
  // ready already (then the sleep does not sleep).
  void PrepareSleep(const std::vector<WaitSource*>& wakers);
  // Notes that every source was just looked at (a sleep polled them all),
  // so that the next Tend() need not look again so soon.
  void Looked(MonoTime now) { nextTend_ = now + kTendInterval; }

  std::vector<WaitSource*> background_;

 private:
  MonoTime nextTend_{MonoTime::min()};
  int callsToTimeCheck_ = 0;
};

// Tells whether any of `wakers` is Ready().
bool AnyReady(const std::vector<WaitSource*>& wakers);
// Returns the earliest NextEvent() of `sources`, or `deadline` if earlier.
MonoTime EarliestEvent(MonoTime deadline, const std::vector<WaitSource*>& sources);

}  // namespace dorvale
