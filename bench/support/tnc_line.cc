// The bench's end of the serial line.
#include "tnc_line.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace bench {

TncLine::TncLine(const std::string& link) : link_(link) {
  master_.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK));
  if (!master_ || ::grantpt(master_.Get()) != 0 || ::unlockpt(master_.Get()) != 0)
    throw std::runtime_error("cannot make a pseudo-terminal");
  std::string slave = ::ptsname(master_.Get());
  keep_.Reset(::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
  termios t{};
  ::tcgetattr(keep_.Get(), &t);
  ::cfmakeraw(&t);
  ::tcsetattr(keep_.Get(), TCSANOW, &t);
  if (::symlink(slave.c_str(), link.c_str()) != 0) throw std::runtime_error("cannot link " + link);
}

TncLine::~TncLine() { ::unlink(link_.c_str()); }

int TncLine::Unread() const {
  int n = 0;
  return ::ioctl(keep_.Get(), FIONREAD, &n) == 0 ? n : -1;
}

bool TncLine::Write(const std::string& bytes, const std::atomic<bool>& stop,
                    std::atomic<std::size_t>* written) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (stop) return false;
    ssize_t n = ::write(master_.Get(), bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 4096));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      if (written) *written = done;
      continue;
    }
    pollfd p{master_.Get(), POLLOUT, 0};
    ::poll(&p, 1, 20);
  }
  return true;
}

double TncLine::Flood(const std::string& bytes, double timeout) {
  std::atomic<bool> never{false};
  auto start = Clock::now();
  Write(bytes, never);
  for (;;) {
    double t = SecondsSince(start);
    // Empty twice, 5 ms apart: the program has not merely paused between reads.
    if (Unread() == 0) {
      Sleep(0.005);
      if (Unread() == 0) return t;
    }
    if (t > timeout) throw std::runtime_error("the flood was not drained in time");
    Sleep(0.001);
  }
}

void TncLine::DropInput() {
  char buf[4096];
  while (::read(master_.Get(), buf, sizeof buf) > 0) {
  }
}

bool TncLine::Read(std::string& into, double seconds) {
  pollfd p{master_.Get(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
  char buf[65536];
  ssize_t n = ::read(master_.Get(), buf, sizeof buf);
  if (n <= 0) return false;
  into.append(buf, static_cast<std::size_t>(n));
  return true;
}

bool TncLine::WaitSent(const std::string& text, double seconds, Clock::time_point* at) {
  sent_.clear();
  auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  char buf[4096];
  while (sent_.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{master_.Get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t n = ::read(master_.Get(), buf, sizeof buf);
    if (n > 0) sent_.append(buf, static_cast<std::size_t>(n));
    if (at) *at = Clock::now();
  }
  return true;
}

}  // namespace bench
