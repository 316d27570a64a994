// Reading the terminal: poll, then one read per readable report, so a read
// never blocks even though the descriptor stays in blocking mode.
#include "platform/tty_key_source.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors.h"

namespace dorvale {
namespace {

// Enough reads for one Service() to take in a paste without starving the
// other sources of the wait.
constexpr int kMaxReadsPerService = 16;

}  // namespace

void TtyKeySource::Service() {
  char buf[4096];
  for (int i = 0; i < kMaxReadsPerService && !hungUp_ && Readable(); ++i) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {  // end of file, EIO: the terminal is gone
      hungUp_ = true;
      break;
    }
    decoder_.Feed(std::string_view(buf, static_cast<std::size_t>(n)), clock_.Now());
  }
}

std::string TtyKeySource::NextKey() {
  // Called before every received character: the clock is read only when a
  // key or a partial sequence is there to time.
  std::string key = decoder_.Empty() ? std::string() : decoder_.Next(clock_.Now());
  if (key.empty() && hungUp_) throw ProgramExit{1};
  return key;
}

bool TtyKeySource::Readable() const {
  pollfd p{fd_, POLLIN, 0};
  int r;
  do r = ::poll(&p, 1, 0);
  while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL));
}

}  // namespace dorvale
