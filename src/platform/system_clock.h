// The real clock: monotonic time from steady_clock, the local calendar time,
// and sleeping in poll() on the descriptors of the wakers and the background
// sources (for input, or for room to write where a source asks for that).
//
// A sleep never spins. The poll timeout runs to the deadline or to the next
// future NextEvent() of a source; an event already due cannot shorten it
// (a waker with a due event is Ready() already, and a background source's
// readiness does not end a sleep). A source whose descriptor is still
// readable after Service() (say, its receive buffer is full) is left out of
// the poll set for a few milliseconds, longer each time it is found so
// again in that sleep, up to a tenth of a second. Glance() is one poll()
// that does not wait.
#pragma once

#include <vector>

#include "base/clock.h"

namespace dorvale {

class SystemClock : public Clock {
 public:
  MonoTime Now() override;
  LocalDateTime LocalNow() override;
  // Sleeps until `deadline` or a waker is Ready(), servicing every source
  // whose descriptor turns readable. Even a sleep whose deadline has passed
  // services what is waiting once.
  void SleepUntil(MonoTime deadline, const std::vector<WaitSource*>& wakers) override;

 protected:
  void Glance(const std::vector<WaitSource*>& sources) override;
};

}  // namespace dorvale
