#include "platform/file_event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/scope_guard.h"

namespace dorvale {

std::string LogStamp(const LocalDateTime& t) {
  int offset = t.utcOffsetMinutes < 0 ? -t.utcOffsetMinutes : t.utcOffsetMinutes;
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d %c%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second, t.utcOffsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return text;
}

std::string LogLine(std::string_view event) {
  while (!event.empty() && (event.back() == '\n' || event.back() == '\r')) event.remove_suffix(1);
  std::string line;
  line.reserve(event.size());
  for (unsigned char c : event) {
    if (c >= 32 && c != 127) {
      line.push_back(static_cast<char>(c));
      continue;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    line += hex;
  }
  return line;
}

FileEventLog::FileEventLog(Clock& clock, std::string path, std::size_t rotateBytes)
    : clock_(clock), path_(std::move(path)), rotateBytes_(rotateBytes) {}

bool FileEventLog::Record(std::string_view event) {
  return Append(LogStamp(clock_.LocalNow()) + " " + LogLine(event) + "\n");
}

// Opens the log, renames it away first when the line would take it past the
// rotation size, and writes the line in one write.
bool FileEventLog::Append(const std::string& line) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  for (int attempt = 0;; ++attempt) {
    UniqueFd fd(::open(path_.c_str(), kFlags, 0644));
    if (!fd) {
      Failed(std::strerror(errno));
      return false;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      Failed("not a regular file");
      return false;
    }
    std::size_t size = static_cast<std::size_t>(st.st_size);
    if (attempt == 0 && size > 0 && size + line.size() > rotateBytes_) {
      if (::rename(path_.c_str(), OldGeneration(path_).c_str()) == 0) continue;
      // A log that cannot be renamed goes on growing rather than losing lines.
    }
    ssize_t n = ::write(fd.Get(), line.data(), line.size());
    if (n == static_cast<ssize_t>(line.size())) return true;
    Failed(n < 0 ? std::strerror(errno) : "the disk is full");
    // Half a line would glue itself to the next one.
    if (n > 0) (void)!::ftruncate(fd.Get(), st.st_size);
    return false;
  }
}

void FileEventLog::Failed(const std::string& why) {
  if (failedOnce_) return;
  failedOnce_ = true;
  failure_ = why;
}

std::string FileEventLog::TakeFailureNotice() {
  if (failure_.empty()) return {};
  std::string notice = std::string("Event log ") + kEventLogName + " not written (" + failure_ +
                       "); the station goes on without it";
  failure_.clear();
  return notice;
}

}  // namespace dorvale
