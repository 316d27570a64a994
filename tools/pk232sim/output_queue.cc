// Writing a queue out without blocking.
#include "pk232sim/output_queue.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pk232sim {
namespace {

constexpr std::size_t kChunk = 4096;

}  // namespace

void OutputQueue::Clear() {
  queue_.clear();
  sent_ = 0;
}

int OutputQueue::WriteTo(int fd, Kind kind, const std::function<void(std::string_view)>& written) {
  int failure = 0;
  while (!Empty()) {
    std::size_t n = std::min(kChunk, Size());
    const char* from = queue_.data() + sent_;
    ssize_t w = kind == Kind::kSocket ? send(fd, from, n, MSG_NOSIGNAL) : write(fd, from, n);
    if (w < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) failure = errno;
      break;
    }
    written(std::string_view(from, static_cast<std::size_t>(w)));
    sent_ += static_cast<std::size_t>(w);
  }
  Compact();
  return failure;
}

// Drops what was written once it is most of the buffer.
void OutputQueue::Compact() {
  if (sent_ == queue_.size()) {
    Clear();
  } else if (sent_ > queue_.size() / 2) {
    queue_.erase(0, sent_);
    sent_ = 0;
  }
}

}  // namespace pk232sim
