// One sleep is a loop of poll() passes over the sources that are not
// muted; each pass services what turned readable and mutes what stays so.
#include "console/system_clock.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

namespace dorvale {
namespace {

// Returns the earliest NextEvent() of `sources` after `now`, or `deadline`.
MonoTime NextWake(MonoTime now, MonoTime deadline, const std::vector<WaitSource*>& sources) {
  for (WaitSource* s : sources)
    if (auto t = s->NextEvent(); t && *t > now) deadline = std::min(deadline, *t);
  return deadline;
}

// Returns the poll() timeout in milliseconds from `now` to `until`, rounded
// up so that the sleep never ends before it; -1 for no end.
int PollTimeout(MonoTime now, MonoTime until) {
  if (until == kForever) return -1;
  if (until <= now) return 0;
  auto ms = (until - now + std::chrono::milliseconds(1) - MonoTime(1)) / std::chrono::milliseconds(1);
  return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

// Polls `fds` for `timeout` ms, retrying after a signal; false when none is readable.
bool PollFds(std::vector<pollfd>& fds, int timeout) {
  int r = ::poll(fds.data(), fds.size(), timeout);
  if (r < 0 && errno == EINTR) return false;  // the caller loops and recomputes the timeout
  return r > 0;
}

constexpr short kTrouble = POLLHUP | POLLERR | POLLNVAL;

// What to poll a source for: input, or room to write.
short EventsOf(const WaitSource* s) { return s->WantsRoom() ? POLLOUT : POLLIN; }

// Tells whether `p` reports what its source waits for, or trouble.
bool Answered(const pollfd& p) { return p.revents & (p.events | kTrouble); }

// A poll set over the sources with a descriptor, minus the muted ones.
struct PollSet {
  std::vector<pollfd> fds;
  std::vector<WaitSource*> owners;

  PollSet(const std::vector<WaitSource*>& sources, const std::vector<WaitSource*>& muted) {
    for (WaitSource* s : sources) {
      int fd = s->Fd();
      if (fd < 0 || std::find(muted.begin(), muted.end(), s) != muted.end()) continue;
      fds.push_back(pollfd{fd, EventsOf(s), 0});
      owners.push_back(s);
    }
  }
};

// Services every source `set` found readable, and mutes those whose
// descriptor is still readable afterwards (they would wake every pass).
void ServiceReadable(PollSet& set, std::vector<WaitSource*>& muted) {
  std::vector<pollfd> again;
  std::vector<WaitSource*> serviced;
  for (std::size_t i = 0; i < set.fds.size(); ++i) {
    if (!Answered(set.fds[i])) continue;
    WaitSource* s = set.owners[i];
    s->Service();
    if (s->Fd() < 0) continue;
    again.push_back(pollfd{s->Fd(), EventsOf(s), 0});
    serviced.push_back(s);
  }
  if (again.empty() || !PollFds(again, 0)) return;
  for (std::size_t i = 0; i < again.size(); ++i)
    if (Answered(again[i])) muted.push_back(serviced[i]);
}

}  // namespace

MonoTime SystemClock::Now() {
  return std::chrono::duration_cast<MonoTime>(std::chrono::steady_clock::now().time_since_epoch());
}

LocalDateTime SystemClock::LocalNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return LocalDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

void SystemClock::SleepUntil(MonoTime deadline, const std::vector<WaitSource*>& wakers) {
  PrepareSleep(wakers);
  std::vector<WaitSource*> sources = AllSources(wakers);
  std::vector<WaitSource*> muted;
  for (;;) {
    if (AnyReady(wakers)) return;
    MonoTime now = Now();
    bool last = now >= deadline;
    PollSet set(sources, muted);
    int timeout = last ? 0 : PollTimeout(now, NextWake(now, deadline, sources));
    bool readable = PollFds(set.fds, timeout);
    Looked(timeout == 0 ? now : Now());
    if (readable) ServiceReadable(set, muted);
    if (last) return;
  }
}

// One poll() that does not wait, then a Service() for each source it found
// readable.
void SystemClock::Glance(const std::vector<WaitSource*>& sources) {
  PollSet set(sources, {});
  if (!PollFds(set.fds, 0)) return;
  for (std::size_t i = 0; i < set.fds.size(); ++i)
    if (Answered(set.fds[i])) set.owners[i]->Service();
}

}  // namespace dorvale
