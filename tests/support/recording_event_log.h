// An event log for tests: it keeps every event, or, told to fail, keeps
// nothing and says so once as a real one does.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "console/event_log.h"

namespace dorvale::testing {

class RecordingEventLog : public EventLog {
 public:
  bool Record(std::string_view event) override {
    if (failing) {
      if (!told) notice = "Event log dorvale.log not written (Disk full); the station goes on without it";
      told = true;
      return false;
    }
    events.emplace_back(event);
    return true;
  }
  std::string TakeFailureNotice() override { return std::exchange(notice, {}); }

  // Tells whether an event holds `text`.
  bool Has(const std::string& text) const {
    for (const std::string& e : events)
      if (e.find(text) != std::string::npos) return true;
    return false;
  }

  std::vector<std::string> events;
  bool failing = false;

 private:
  bool told = false;
  std::string notice;
};

}  // namespace dorvale::testing
