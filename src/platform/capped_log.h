// A log that cannot fill the disk: appended to, and once it has grown past
// its cap renamed to NAME.1 (one old generation kept, the one before it
// replaced) and begun afresh. What is appended goes to the disk at once, so
// that others appending to the same file (or reading it) see it in order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/scope_guard.h"

namespace dorvale {

// The size past which a log is begun afresh: 1 MB.
inline constexpr std::uint64_t kLogCap = 1024 * 1024;

// Returns the name of a log's old generation.
inline std::string OldGeneration(const std::string& path) { return path + ".1"; }

class CappedLog {
 public:
  explicit CappedLog(std::string path, std::uint64_t cap = kLogCap) : path_(std::move(path)), cap_(cap) {}

  // Appends `bytes`, first beginning the log afresh if it is past its cap.
  // Nothing is written where the log is not a regular file (a FIFO or a
  // device there could stall the station) or cannot be made. Never throws.
  void Append(std::string_view bytes);
  // Returns how many bytes may still be appended before the cap.
  std::uint64_t Room();
  // Opens the log for appending, made if missing; nothing (an empty
  // descriptor) when it is not a regular file or cannot be made.
  UniqueFd Open();

 private:
  std::string path_;
  std::uint64_t cap_;
};

}  // namespace dorvale
