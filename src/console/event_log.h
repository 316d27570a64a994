// The station's event log: what happened while nobody watched, one line an
// event, so that after a week unattended the operator can find out.
//
// The station records its start and end, the port opened and closed, the
// TNC initialised, callers, stored files, refused names, alerts, port
// failures and every error message the operator is shown, in full. A line
// is the local time with its date and UTC offset, then the event:
//   2027-01-02 15:04:05 +0100 caller W1AW connected
//
// Recording never throws and never waits; a log that cannot be written
// costs the station nothing but the log. A station without one has
// NoEventLog().
#pragma once

#include <string>
#include <string_view>

#include "base/clock.h"

namespace dorvale {

// The log's file in the station directory, and its old generation.
inline constexpr const char* kEventLogName = "dorvale.log";
inline constexpr const char* kEventLogOldName = "dorvale.log.1";
// What a screen message ends with when the row could not hold all of it.
inline constexpr std::string_view kSeeEventLog = " (see dorvale.log)";

class EventLog {
 public:
  virtual ~EventLog() = default;
  // Appends `event` as one line, stamped with the local time. Returns false
  // when the line could not be kept.
  virtual bool Record(std::string_view event) = 0;
  // Why the log could not be written, the first time it could not, and
  // then never again; empty otherwise.
  virtual std::string TakeFailureNotice() { return {}; }
};

// The log of a station that keeps none: nothing is kept.
inline EventLog& NoEventLog() {
  struct None : EventLog {
    bool Record(std::string_view) override { return false; }
  };
  static None none;
  return none;
}

// "2027-01-02 15:04:05 +0100": the local time as the log stamps a line.
std::string LogStamp(const LocalDateTime& t);
// Makes `event` one line of text: a final line end dropped, every other
// control character written as \xHH, so nothing is lost and nothing breaks
// the line.
std::string LogLine(std::string_view event);

}  // namespace dorvale
