// One sleep is a loop of poll() passes over the sources that are not
// muted; each pass services what turned readable and mutes for a while
// what stays so.
#include "platform/system_clock.h"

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

// How long a source whose descriptor is still readable just after
// Service() is left out of the poll set: a few milliseconds at first, so
// that what it could not take in yet (a command that ended just then) is
// seen soon, and twice as long each time it is found so again, so that a
// descriptor that stays readable (hung up, or a buffer that is full) wakes
// the sleep ten times a second at most.
constexpr MonoTime kFirstMute = std::chrono::milliseconds(4);
constexpr MonoTime kLongestMute = std::chrono::milliseconds(100);

// The sources muted in one sleep, each until a time of its own.
class Mutes {
 public:
  // Tells whether `s` is muted at `now`.
  bool Holds(const WaitSource* s, MonoTime now) const {
    return std::any_of(mutes_.begin(), mutes_.end(),
                       [&](const Mute& m) { return m.source == s && m.until > now; });
  }
  // Mutes `s` from `now`, twice as long as the last time.
  void Add(WaitSource* s, MonoTime now) {
    auto m = std::find_if(mutes_.begin(), mutes_.end(), [s](const Mute& m) { return m.source == s; });
    if (m == mutes_.end()) m = mutes_.insert(m, Mute{s, now, kFirstMute / 2});
    m->length = std::min(m->length * 2, kLongestMute);
    m->until = now + m->length;
  }
  // Forgets `s`, whose descriptor was not readable after Service().
  void Clear(const WaitSource* s) {
    std::erase_if(mutes_, [s](const Mute& m) { return m.source == s; });
  }
  // Returns the earliest end of a mute after `now`, or `deadline`.
  MonoTime NextEnd(MonoTime now, MonoTime deadline) const {
    for (const Mute& m : mutes_)
      if (m.until > now) deadline = std::min(deadline, m.until);
    return deadline;
  }

 private:
  struct Mute {
    WaitSource* source;
    MonoTime until;
    MonoTime length;
  };

  std::vector<Mute> mutes_;
};

// A poll set over the sources with a descriptor, minus the muted ones.
struct PollSet {
  std::vector<pollfd> fds;
  std::vector<WaitSource*> owners;

  PollSet(const std::vector<WaitSource*>& sources, const Mutes& mutes, MonoTime now) {
    for (WaitSource* s : sources) {
      int fd = s->Fd();
      if (fd < 0 || mutes.Holds(s, now)) continue;
      fds.push_back(pollfd{fd, EventsOf(s), 0});
      owners.push_back(s);
    }
  }
};

// Services every source `set` found readable, and mutes for a while those
// whose descriptor is still readable afterwards (they would wake every
// pass); a source found quiet, or that took all there was, is forgotten.
void ServiceReadable(PollSet& set, Mutes& mutes, Clock& clock) {
  std::vector<pollfd> again;
  std::vector<WaitSource*> serviced;
  for (std::size_t i = 0; i < set.fds.size(); ++i) {
    WaitSource* s = set.owners[i];
    if (!Answered(set.fds[i])) {
      mutes.Clear(s);  // quiet once its mute ended: the next one is short again
      continue;
    }
    s->Service();
    if (s->Fd() < 0 || s->Emptied()) {
      mutes.Clear(s);
      continue;
    }
    again.push_back(pollfd{s->Fd(), EventsOf(s), 0});
    serviced.push_back(s);
  }
  if (again.empty()) return;
  bool readable = PollFds(again, 0);
  MonoTime now = clock.Now();
  for (std::size_t i = 0; i < again.size(); ++i) {
    if (readable && Answered(again[i]))
      mutes.Add(serviced[i], now);
    else
      mutes.Clear(serviced[i]);
  }
}

}  // namespace

MonoTime SystemClock::Now() {
  return std::chrono::duration_cast<MonoTime>(std::chrono::steady_clock::now().time_since_epoch());
}

LocalDateTime SystemClock::LocalNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return LocalDateTime{tm.tm_year + 1900,
                       tm.tm_mon + 1,
                       tm.tm_mday,
                       tm.tm_hour,
                       tm.tm_min,
                       tm.tm_sec,
                       static_cast<int>(tm.tm_gmtoff / 60)};
}

void SystemClock::SleepUntil(MonoTime deadline, const std::vector<WaitSource*>& wakers) {
  PrepareSleep(wakers);
  std::vector<WaitSource*> sources = AllSources(wakers);
  Mutes mutes;
  for (;;) {
    if (AnyReady(wakers)) return;
    MonoTime now = Now();
    bool last = now >= deadline;
    PollSet set(sources, mutes, now);
    int timeout = last ? 0 : PollTimeout(now, mutes.NextEnd(now, NextWake(now, deadline, sources)));
    bool readable = PollFds(set.fds, timeout);
    Looked(timeout == 0 ? now : Now());
    if (readable) ServiceReadable(set, mutes, *this);
    if (last) return;
  }
}

// One poll() that does not wait, then a Service() for each source it found
// readable.
void SystemClock::Glance(const std::vector<WaitSource*>& sources) {
  PollSet set(sources, Mutes{}, MonoTime{});
  if (!PollFds(set.fds, 0)) return;
  for (std::size_t i = 0; i < set.fds.size(); ++i)
    if (Answered(set.fds[i])) set.owners[i]->Service();
}

}  // namespace dorvale
