// The event log kept in a file: dorvale.log in the station directory.
//
// Each line goes out in one write() to a descriptor opened with O_APPEND,
// so a line is never mixed with another writer's, and a crash leaves whole
// lines. The file is opened afresh for every line: an operator who moves
// or removes it meanwhile gets a new one, and nothing is held open. A
// write that the disk cuts short is cut back to the last whole line.
//
// When a line would take the file past the rotation size (1 MB) the file
// is first renamed to dorvale.log.1, replacing the older one: one old
// generation is kept, so the log never holds more than about 2 MB.
//
// A name that is not a regular file (a FIFO, a device, a directory) is not
// written to: opening a FIFO without a reader could stall the station.
//
// It shares CappedLog's cap and old generation's name, not its writes: a
// capped log rotates once past its cap, empties itself when it cannot, and
// fails silently, where the event log must hold whole lines, never lose
// one to a rotation that fails, and say why a line was not written.
#pragma once

#include <cstddef>
#include <string>

#include "base/clock.h"
#include "console/event_log.h"
#include "platform/capped_log.h"

namespace dorvale {

inline constexpr std::size_t kEventLogRotateBytes = kLogCap;

class FileEventLog : public EventLog {
 public:
  // Logs to `path` (made absolute by the caller), stamping lines with the
  // local time of `clock`.
  FileEventLog(Clock& clock, std::string path, std::size_t rotateBytes = kEventLogRotateBytes);

  bool Record(std::string_view event) override;
  std::string TakeFailureNotice() override;

  const std::string& Path() const { return path_; }

 private:
  bool Append(const std::string& line);
  void Failed(const std::string& why);

  Clock& clock_;
  std::string path_;
  std::size_t rotateBytes_;
  std::string failure_;  // why the first failure happened, until taken
  bool failedOnce_ = false;
};

}  // namespace dorvale
