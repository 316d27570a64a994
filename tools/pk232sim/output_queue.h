// Bytes on their way out through a descriptor that must never block us.
//
// Everything the simulator says goes into a queue first; WriteTo() moves
// what the descriptor takes now, in chunks of at most 4096 bytes (so a
// transcript line stays readable), and keeps the rest for the next try.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace pk232sim {

class OutputQueue {
 public:
  enum class Kind { kFile, kSocket };  // sockets are written without SIGPIPE

  void Append(std::string_view bytes) { queue_.append(bytes); }
  bool Empty() const { return sent_ == queue_.size(); }
  std::size_t Size() const { return queue_.size() - sent_; }
  void Clear();
  // Writes until `fd` takes no more, calling `written` with each chunk.
  // Returns 0, or the errno of a write that failed for another reason than
  // a full descriptor; what was not written stays queued.
  int WriteTo(int fd, Kind kind, const std::function<void(std::string_view)>& written);

 private:
  void Compact();

  std::string queue_;
  std::size_t sent_ = 0;  // queue_ bytes already written
};

}  // namespace pk232sim
