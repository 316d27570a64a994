// Keys pressed at given times of the fake clock, as a slow typist presses
// them: a background source of the clock, so that the program meets each
// key while it waits, at its time.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/station_fixture.h"

namespace dorvale::testing {

class TimedKeys : public WaitSource {
 public:
  explicit TimedKeys(StationFixture& f) : f_(f) { f_.clock.AddBackground(this); }
  ~TimedKeys() override { f_.clock.RemoveBackground(this); }
  TimedKeys(const TimedKeys&) = delete;
  TimedKeys& operator=(const TimedKeys&) = delete;

  // Types `keys` from `at` on, one every `gap`; returns when the last falls.
  MonoTime Type(MonoTime at, const std::vector<std::string>& keys, MonoTime gap) {
    for (const std::string& k : keys) {
      keys_.push_back({at, k});
      at += gap;
    }
    return at - gap;
  }
  bool Done() const { return keys_.empty(); }
  // Called as each key is pressed, to play what happens with it.
  std::function<void(const std::string& key)> onPress;

  bool Ready() override { return false; }
  std::optional<MonoTime> NextEvent() override {
    return keys_.empty() ? std::nullopt : std::optional<MonoTime>(keys_.front().first);
  }
  void Service() override {
    while (!keys_.empty() && f_.clock.Now() >= keys_.front().first) {
      std::string key = keys_.front().second;
      keys_.pop_front();
      f_.keys.Press(key);
      if (onPress) onPress(key);
    }
  }

 private:
  StationFixture& f_;
  std::deque<std::pair<MonoTime, std::string>> keys_;
};

}  // namespace dorvale::testing
