#include "support/fakes.h"

#include <stdexcept>

#include "console/errors.h"

namespace dorvale::testing {

void FakeClock::SleepUntil(MonoTime deadline, const std::vector<WaitSource*>& wakers) {
  ++sleeps_;
  std::vector<WaitSource*> all = background_;
  all.insert(all.end(), wakers.begin(), wakers.end());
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
