#include "support/fakes.h"

#include <stdexcept>

#include "base/errors.h"

namespace dorvale::testing {

void FakeClock::SleepUntil(MonoTime deadline, const std::vector<WaitSource*>& wakers) {
  ++sleeps_;
  if (beforeSleep) beforeSleep(deadline, wakers);
  PrepareSleep(wakers);
  std::vector<WaitSource*> all = AllSources(wakers);
  auto woken = [&] {
    for (WaitSource* w : wakers)
      if (w->Ready()) return true;
    return false;
  };
  for (;;) {
    for (WaitSource* s : all) s->Service();
    if (woken() || now_ >= deadline) break;
    MonoTime next = EarliestEvent(deadline, all);
    if (next == kForever) {
      if (whenStuck && whenStuck()) continue;
      throw std::logic_error("the program waits for input the test never gives");
    }
    now_ = std::max(now_, next);
  }
  if (afterSleep) afterSleep();
}

void FakeClock::Glance(const std::vector<WaitSource*>& sources) {
  ++glances_;
  for (WaitSource* s : sources) s->Service();
}

std::string FakeKeySource::NextKey() {
  if (keys_.empty()) return "";
  std::string key = keys_.front();
  keys_.pop_front();
  return key;
}

void FakeKeySource::Type(const std::string& text) {
  for (char c : text) keys_.push_back(std::string(1, c));
}

}  // namespace dorvale::testing
