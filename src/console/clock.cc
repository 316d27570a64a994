#include "console/clock.h"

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
  background_.erase(std::remove(background_.begin(), background_.end(), source),
                    background_.end());
}

MonoTime EarliestEvent(MonoTime deadline, const std::vector<WaitSource*>& sources) {
  for (WaitSource* s : sources)
    if (auto t = s->NextEvent()) deadline = std::min(deadline, *t);
  return deadline;
}

}  // namespace dorvale
