/*
 * Supplies the parts of timekeeping that do not depend on how a clock passes the time. Tend() goes
 * through two gates, a call count and then a time, before it has Glance() service the descriptors
 * and calls WhileBusy() on the background sources. The list of those sources holds plain pointers,
 * so a source must be removed before it is destroyed.
 */
#include "base/clock.h"

#include <algorithm>
#include <cstdio>

namespace dorvale {

std::string FormatDate(const LocalDateTime& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", t.month, t.day, t.year);
  return buf;
}

std::string FormatTime(const LocalDateTime& t) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return buf;
}

void Clock::RemoveBackground(WaitSource* source) {
  background_.erase(std::remove(background_.begin(), background_.end(), source), background_.end());
}

// Looks at the descriptors at most once a tend interval, then lets the
// background sources do their periodic work.
void Clock::Tend(WaitSource* also) {
  // The counter starts at 0, so the first call reads the time; with 64 calls to a check, the next
  // 63 return here and the 65th reads it again.
  if (--callsToTimeCheck_ > 0) return;
  callsToTimeCheck_ = kTendCallsPerTimeCheck;
  MonoTime now = Now();
  if (now < nextTend_) return;
  nextTend_ = now + kTendInterval;
  Glance(AllSources(also ? std::vector<WaitSource*>{also} : std::vector<WaitSource*>{}));
  // A source may leave the list while it acts (the port closing); copy it.
  std::vector<WaitSource*> background = background_;
  for (WaitSource* b : background) b->WhileBusy(now);
}

std::vector<WaitSource*> Clock::AllSources(const std::vector<WaitSource*>& wakers) const {
  std::vector<WaitSource*> sources = wakers;
  for (WaitSource* b : background_)
    if (std::find(sources.begin(), sources.end(), b) == sources.end()) sources.push_back(b);
  return sources;
}

void Clock::PrepareSleep(const std::vector<WaitSource*>& wakers) {
  if (AnyReady(wakers)) return;
  std::vector<WaitSource*> background = background_;
  for (WaitSource* b : background) b->BeforeSleep();
}

bool AnyReady(const std::vector<WaitSource*>& wakers) {
  return std::any_of(wakers.begin(), wakers.end(), [](WaitSource* w) { return w->Ready(); });
}

MonoTime EarliestEvent(MonoTime deadline, const std::vector<WaitSource*>& sources) {
  for (WaitSource* s : sources)
    if (auto t = s->NextEvent()) deadline = std::min(deadline, *t);
  // A deadline of kForever comes back unchanged when no source has an event scheduled.
  return deadline;
}

}  // namespace dorvale
