// Time, and sleeping until something happens.
//
// Every wait of the program goes through Clock::SleepUntil: it sleeps until
// a deadline passes or one of the "wakers" has something for the program.
// Background sources (the serial port draining into its buffer, the terminal
// watching for a resize) are serviced during every sleep but do not end it.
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

struct LocalDateTime {
  int year = 1980, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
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
  // True when the source has something for the program right now.
  virtual bool Ready() = 0;
  // Takes in what arrived; called when Fd() is readable.
  virtual void Service() {}
  // When the source turns ready by itself (an escape timeout running out,
  // a test fake's scheduled input); nullopt when it never does.
  virtual std::optional<MonoTime> NextEvent() { return std::nullopt; }
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonoTime Now() = 0;
  virtual LocalDateTime LocalNow() = 0;
  // Sleeps until `deadline` or until one of `wakers` is Ready().
  virtual void SleepUntil(MonoTime deadline, const std::vector<WaitSource*>& wakers) = 0;

  void AddBackground(WaitSource* source) { background_.push_back(source); }
  void RemoveBackground(WaitSource* source);

 protected:
  std::vector<WaitSource*> background_;
};

// Returns the earliest NextEvent() of `sources`, or `deadline` if earlier.
MonoTime EarliestEvent(MonoTime deadline, const std::vector<WaitSource*>& sources);

}  // namespace dorvale
