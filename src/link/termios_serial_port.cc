// The serial port on a terminal device: opening and setting it up, the
// receive ring buffer filled by Drain(), and writes paced by the device.
#include "link/termios_serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "console/errors.h"

namespace dorvale {
namespace {

constexpr int kStepMs = 10;          // how long one wait for a control line sleeps
constexpr int kCloseDrainMs = 500;   // how long Close lets the output queue empty

// Returns the termios constant for a standard rate (ParsePortSpec allows no other).
speed_t SpeedConstant(int rate) {
  switch (rate) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
  }
  return B0;
}

// Returns the CSIZE bits for 5 to 8 data bits.
tcflag_t SizeBits(int dataBits) {
  switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
  }
  return CS8;
}

// Says in the operator's words why open() refused the device.
std::string OpenFailure(int err) {
  switch (err) {
    case EACCES:
    case EPERM: return "permission denied: add yourself to the dialout group";
    case EBUSY: return "port in use by another program";
    case ENXIO:
    case ENODEV: return "no device answers at this name (unplugged?)";
    case EISDIR: return "not a serial port (a directory)";
  }
  return std::strerror(err);
}

// True for the slave side of a Unix 98 pseudo-terminal.
bool IsPseudoTerminal(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) < 0 || !S_ISCHR(st.st_mode)) return false;
  unsigned m = major(st.st_rdev);
  return m >= 136 && m <= 143;
}

// Milliseconds passed since `start`.
long long MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

}  // namespace

// Makes a closed port that will drain during the sleeps of `clock`.
TermiosSerialPort::TermiosSerialPort(Clock& clock) : clock_(clock) {}

// Closes the port.
TermiosSerialPort::~TermiosSerialPort() { Close(); }

// Parses the text, closes what was open, and opens and sets up the device.
void TermiosSerialPort::DoOpen(std::string_view text) {
  PortSpec wanted = ParsePortSpec(text);
  Close();
  settings_ = wanted;
  OpenDevice(wanted.device);
  buffer_.assign(static_cast<std::size_t>(wanted.receiveBufferBytes), 0);
  Configure();
  AwaitLinesAtOpen();
  clock_.AddBackground(this);
  registered_ = true;
}

// Opens the device node and makes sure it is a terminal nobody else uses.
void TermiosSerialPort::OpenDevice(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) throw BasicError(kFileNotFound, path + ": no such device");
    throw BasicError(kDeviceUnavailable, path + ": " + OpenFailure(err));
  }
  fd_ = fd;
  if (!::isatty(fd_)) CloseAndThrow(kDeviceUnavailable, path + ": not a serial port");
  if (::flock(fd_, LOCK_EX | LOCK_NB) < 0 && errno == EWOULDBLOCK)
    CloseAndThrow(kDeviceUnavailable, path + ": port in use by another program");
  exclusive_ = ::ioctl(fd_, TIOCEXCL) == 0;
}

// Turns the line raw and applies speed, framing and flow control.
void SetLineSettings(const PortSpec& p, termios& t) {
  ::cfmakeraw(&t);
  // cfmakeraw leaves these: the port must never send or obey XON/XOFF itself.
  t.c_iflag &= ~(IXOFF | IXANY);
  speed_t rate = SpeedConstant(p.speed);
  ::cfsetispeed(&t, rate);
  ::cfsetospeed(&t, rate);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CLOCAL | CRTSCTS);
  t.c_cflag |= SizeBits(p.dataBits) | CREAD;
  if (p.parity != 'N') t.c_cflag |= PARENB;
  if (p.parity == 'O') t.c_cflag |= PARODD;
  if (p.stopBits == 2) t.c_cflag |= CSTOPB;
  // Without a carrier to wait for, the modem lines must not hang the port up.
  if (p.cdTimeoutMs == 0) t.c_cflag |= CLOCAL;
  if (p.hardwareFlow) t.c_cflag |= CRTSCTS;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
}

// Puts the line into raw mode with the wanted speed, framing and flow
// control, and checks by reading it back what the device really took.
void TermiosSerialPort::Configure() {
  const std::string& path = settings_.device;
  termios t{};
  if (::tcgetattr(fd_, &t) < 0) CloseAndThrow(kDeviceUnavailable, path + ": not a serial port");
  SetLineSettings(settings_, t);
  // The result is judged by reading back: glibc reports EINVAL when the
  // driver changed part of it, which a pseudo-terminal always does.
  int rc = ::tcsetattr(fd_, TCSANOW, &t);
  int err = errno;
  termios got{};
  if (::tcgetattr(fd_, &got) < 0) CloseAndThrow(kDeviceUnavailable, path + ": " + std::strerror(errno));
  if (::cfgetospeed(&got) != ::cfgetospeed(&t) || ::cfgetispeed(&got) != ::cfgetispeed(&t))
    CloseAndThrow(kDeviceUnavailable,
                  path + ": the device cannot run at " + std::to_string(settings_.speed) + " bit/s");
  tcflag_t checked = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CLOCAL | CREAD;
  // A pseudo-terminal has no wire: it always reads 8 bits without parity.
  if (IsPseudoTerminal(fd_)) checked &= ~(CSIZE | PARENB);
  bool took = (got.c_cflag & checked) == (t.c_cflag & checked) && got.c_iflag == t.c_iflag &&
              got.c_oflag == t.c_oflag && got.c_lflag == t.c_lflag &&
              got.c_cc[VMIN] == t.c_cc[VMIN] && got.c_cc[VTIME] == t.c_cc[VTIME];
  if (took) return;
  std::string why = rc < 0 ? std::strerror(err) : "the device refused part of it";
  CloseAndThrow(kDeviceUnavailable, path + ": cannot set up the line as " +
                                        std::to_string(settings_.speed) + "," +
                                        settings_.parity + "," +
                                        std::to_string(settings_.dataBits) + "," +
                                        std::to_string(settings_.stopBits) +
                                        (settings_.hardwareFlow ? " with flow control" : "") +
                                        ": " + why);
}

// Waits for Data Set Ready and Carrier Detect as the options ask.
void TermiosSerialPort::AwaitLinesAtOpen() {
  const PortSpec& s = settings_;
  auto start = Steady::now();
  for (;;) {
    bool dsr = s.dsrTimeoutMs == 0 || LineUp(TIOCM_DSR);
    bool cd = s.cdTimeoutMs == 0 || LineUp(TIOCM_CAR);
    if (dsr && cd) return;
    long long waited = MsSince(start);
    if (!dsr && waited >= s.dsrTimeoutMs)
      CloseAndThrow(kDeviceTimeout, s.device + ": Data Set Ready did not come within " +
                                        std::to_string(s.dsrTimeoutMs) + " ms (is the TNC on?)");
    if (!cd && waited >= s.cdTimeoutMs)
      CloseAndThrow(kDeviceTimeout, s.device + ": Carrier Detect did not come within " +
                                        std::to_string(s.cdTimeoutMs) + " ms");
    if (waited >= s.openTimeoutMs)
      CloseAndThrow(kDeviceTimeout, s.device + ": the control lines were not up within " +
                                        std::to_string(s.openTimeoutMs) + " ms");
    PauseDraining(kStepMs);
  }
}

// Closes the device and lets go of the buffer; harmless when closed.
void TermiosSerialPort::DoClose() {
  if (fd_ < 0) return;
  if (registered_) clock_.RemoveBackground(this);
  registered_ = false;
  if (!failed_) DrainOutputBriefly();
  if (exclusive_) ::ioctl(fd_, TIOCNXCL);
  exclusive_ = false;
  ::close(fd_);
  fd_ = -1;
  failed_ = false;
  failure_.clear();
  buffer_.clear();
  head_ = count_ = 0;
}

// Lets the output queue empty for a moment, then drops what CTS still holds.
void TermiosSerialPort::DrainOutputBriefly() {
  auto start = Steady::now();
  for (;;) {
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) < 0 || queued == 0) return;
    if (MsSince(start) >= kCloseDrainMs) break;
    ::poll(nullptr, 0, kStepMs);
  }
  ::tcflush(fd_, TCOFLUSH);
}

// Returns the descriptor to poll, or -1 while nothing could be taken in.
int TermiosSerialPort::Fd() const {
  bool room = count_ < buffer_.size();
  return fd_ >= 0 && !failed_ && room ? fd_ : -1;
}

// Takes in what arrived, recording instead of throwing any failure.
void TermiosSerialPort::Service() {
  try {
    Drain();
  } catch (...) {
    failed_ = true;  // ThrowIfFailed() finds words for it
  }
}

// Takes in what arrived and counts the buffered bytes.
std::size_t TermiosSerialPort::DoWaiting() {
  if (!IsOpen()) return 0;
  Drain();
  ThrowIfFailed();
  return count_;
}

// Takes the oldest buffered byte.
char TermiosSerialPort::DoReadChar() {
  if (!IsOpen()) throw BasicError(kBadFileNameOrNumber, "the serial port is not open");
  ThrowIfFailed();
  if (count_ == 0) Drain();
  ThrowIfFailed();
  if (count_ == 0) throw BasicError(kInputPastEndOfFile, "no byte waiting at the serial port");
  char c = buffer_[head_];
  head_ = (head_ + 1) % buffer_.size();
  --count_;
  return c;
}

// Writes all of `bytes`, paced by Clear To Send and the output queue.
void TermiosSerialPort::DoWrite(std::string_view bytes) {
  if (!IsOpen()) throw BasicError(kBadFileNameOrNumber, "the serial port is not open");
  ThrowIfFailed();
  if (settings_.hardwareFlow) AwaitClearToSend();
  std::size_t done = 0;
  auto progress = Steady::now();
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      progress = Steady::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) Fail(std::strerror(errno));
    ThrowIfFailed();
    int waitMs = -1;
    if (settings_.hardwareFlow) {
      long long left = settings_.ctsTimeoutMs - MsSince(progress);
      if (left <= 0)
        throw BasicError(kDeviceTimeout, settings_.device + ": the TNC took nothing for " +
                                             std::to_string(settings_.ctsTimeoutMs) + " ms");
      waitMs = static_cast<int>(left);
    }
    PauseDraining(waitMs, POLLOUT);
    ThrowIfFailed();
  }
}

// Waits at most CS ms for Clear To Send; 24 when it stays down.
void TermiosSerialPort::AwaitClearToSend() {
  auto start = Steady::now();
  while (!LineUp(TIOCM_CTS)) {
    long long left = settings_.ctsTimeoutMs - MsSince(start);
    if (left <= 0)
      throw BasicError(kDeviceTimeout, settings_.device + ": Clear To Send did not come within " +
                                           std::to_string(settings_.ctsTimeoutMs) + " ms");
    PauseDraining(static_cast<int>(std::min<long long>(left, kStepMs)));
    ThrowIfFailed();
  }
}

// Asks the device for its modem lines.
int TermiosSerialPort::ControlLines() {
  int lines = 0;
  if (::ioctl(fd_, TIOCMGET, &lines) < 0) return -1;
  return lines;
}

// True when control line `bit` is asserted or cannot be known.
bool TermiosSerialPort::LineUp(int bit) {
  int lines = ControlLines();
  return lines < 0 || (lines & bit) != 0;
}

// Sleeps up to `ms` (-1: no limit) until the device has input or `events`,
// taking in any input meanwhile.
void TermiosSerialPort::PauseDraining(int ms, short events) {
  if (failed_) return;
  pollfd p{fd_, events, 0};
  if (count_ < buffer_.size()) p.events |= POLLIN;
  if (::poll(&p, 1, ms) <= 0) return;
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
    Fail("the device hung up");
  else if (p.revents & POLLIN)
    Drain();
}

// Moves everything the device has into the ring buffer, as far as it fits.
void TermiosSerialPort::Drain() {
  if (fd_ < 0 || failed_) return;
  std::size_t capacity = buffer_.size();
  while (count_ < capacity) {
    std::size_t tail = (head_ + count_) % capacity;
    std::size_t room = std::min(capacity - count_, capacity - tail);
    ssize_t n = ::read(fd_, &buffer_[tail], room);
    if (n > 0) {
      count_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // In raw mode with VMIN=0 a read of 0 means "nothing now", not the end.
    if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
      CheckHangup();
      return;
    }
    Fail(std::strerror(errno));
    return;
  }
}

// Records a hang-up: a real tty that lost its device reads 0 bytes but
// polls POLLHUP; a pty slave whose master lives never does.
void TermiosSerialPort::CheckHangup() {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
    Fail("the device hung up");
}

// Throws 57 once the device has gone.
void TermiosSerialPort::ThrowIfFailed() const {
  if (!failed_) return;
  std::string why = failure_.empty() ? "reading failed" : failure_;
  throw BasicError(kDeviceIoError, settings_.device + ": " + why);
}

// Remembers that the device is gone and why.
void TermiosSerialPort::Fail(const std::string& why) {
  failed_ = true;
  failure_ = why;
}

// Closes the half-opened port and throws error `number`.
void TermiosSerialPort::CloseAndThrow(int number, const std::string& detail) {
  Close();
  throw BasicError(number, detail);
}

}  // namespace dorvale
