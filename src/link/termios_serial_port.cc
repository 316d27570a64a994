// The serial port on a terminal device: opening it, setting up the line,
// and the control lines; the rest is the DescriptorPort's.
#include "link/termios_serial_port.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/errors.h"
#include "base/scope_guard.h"

namespace dorvale {
namespace {

using std::chrono::milliseconds;

// How long one wait for a control line sleeps.
constexpr MonoTime kLineStep = milliseconds(10);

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

// Tells devices apart by their device number, whatever path names them.
std::string DeviceIdentity(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) < 0) return "path:" + path;
  return "tty:" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
}

}  // namespace

// Parses the text, closes what was open, and opens and sets up the device.
void TermiosSerialPort::DoOpen(std::string_view text) {
  PortSpec wanted = ParsePortSpec(text);
  Close();
  settings_ = wanted;
  // Other programs look for the lock before they touch the device, so it
  // comes first; an opening that fails lets it go again.
  if (lock_) lock_->Take(wanted.device);
  ScopeGuard unlock([this] {
    if (lock_ && !IsOpen()) lock_->Release();
  });
  UniqueFd fd = OpenDevice(wanted.device);
  std::string identity = DeviceIdentity(fd.Get(), wanted.device);
  Adopt(std::move(fd), wanted.device, identity, static_cast<std::size_t>(wanted.receiveBufferBytes));
  exclusive_ = ::ioctl(Descriptor(), TIOCEXCL) == 0;
  Configure();
  AwaitLinesAtOpen();
}

// Opens the device node and makes sure it is a terminal nobody else uses.
UniqueFd TermiosSerialPort::OpenDevice(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    int err = errno;
    if (err == ENOENT) throw BasicError(kFileNotFound, path + ": no such device");
    throw BasicError(kDeviceUnavailable, path + ": " + OpenFailure(err));
  }
  if (!::isatty(fd.Get())) throw BasicError(kDeviceUnavailable, path + ": not a serial port");
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) < 0 && errno == EWOULDBLOCK)
    throw BasicError(kDeviceUnavailable, path + ": port in use by another program");
  return fd;
}

// Turns the line raw and applies speed, framing and flow control.
void SetLineSettings(const PortSpec& p, termios& t) {
  ::cfmakeraw(&t);
  // cfmakeraw leaves these: the port must never send or obey XON/XOFF itself.
  t.c_iflag &= ~(IXOFF | IXANY);
  speed_t rate = SpeedConstant(p.speed);
  ::cfsetispeed(&t, rate);
  ::cfsetospeed(&t, rate);
  // No HUPCL: closing the port must leave DTR and RTS as they are.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CLOCAL | CRTSCTS | HUPCL);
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
  int fd = Descriptor();
  termios t{};
  if (::tcgetattr(fd, &t) < 0) CloseAndThrow(kDeviceUnavailable, path + ": not a serial port");
  SetLineSettings(settings_, t);
  // The result is judged by reading back: glibc reports EINVAL when the
  // driver changed part of it, which a pseudo-terminal always does.
  int rc = ::tcsetattr(fd, TCSANOW, &t);
  int err = errno;
  termios got{};
  if (::tcgetattr(fd, &got) < 0) CloseAndThrow(kDeviceUnavailable, path + ": " + std::strerror(errno));
  if (::cfgetospeed(&got) != ::cfgetospeed(&t) || ::cfgetispeed(&got) != ::cfgetispeed(&t))
    CloseAndThrow(kDeviceUnavailable,
                  path + ": the device cannot run at " + std::to_string(settings_.speed) + " bit/s");
  tcflag_t checked = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CLOCAL | CREAD | HUPCL;
  // A pseudo-terminal has no wire: it always reads 8 bits without parity.
  if (IsPseudoTerminal(fd)) checked &= ~(CSIZE | PARENB);
  bool took = (got.c_cflag & checked) == (t.c_cflag & checked) && got.c_iflag == t.c_iflag &&
              got.c_oflag == t.c_oflag && got.c_lflag == t.c_lflag && got.c_cc[VMIN] == t.c_cc[VMIN] &&
              got.c_cc[VTIME] == t.c_cc[VTIME];
  if (took) return;
  std::string why = rc < 0 ? std::strerror(err) : "the device refused part of it";
  CloseAndThrow(kDeviceUnavailable, path + ": cannot set up the line as " + std::to_string(settings_.speed) +
                                        "," + settings_.parity + "," + std::to_string(settings_.dataBits) +
                                        "," + std::to_string(settings_.stopBits) +
                                        (settings_.hardwareFlow ? " with flow control" : "") + ": " + why);
}

// Waits for Data Set Ready and Carrier Detect as the options ask.
void TermiosSerialPort::AwaitLinesAtOpen() {
  const PortSpec& s = settings_;
  MonoTime start = Now();
  for (;;) {
    bool dsr = s.dsrTimeoutMs == 0 || LineUp(TIOCM_DSR);
    bool cd = s.cdTimeoutMs == 0 || LineUp(TIOCM_CAR);
    if (dsr && cd) return;
    long long waited = std::chrono::duration_cast<milliseconds>(Now() - start).count();
    if (!dsr && waited >= s.dsrTimeoutMs)
      CloseAndThrow(kDeviceTimeout, s.device + ": Data Set Ready did not come within " +
                                        std::to_string(s.dsrTimeoutMs) + " ms (is the TNC on?)");
    if (!cd && waited >= s.cdTimeoutMs)
      CloseAndThrow(kDeviceTimeout, s.device + ": Carrier Detect did not come within " +
                                        std::to_string(s.cdTimeoutMs) + " ms");
    if (waited >= s.openTimeoutMs)
      CloseAndThrow(kDeviceTimeout, s.device + ": the control lines were not up within " +
                                        std::to_string(s.openTimeoutMs) + " ms");
    SleepFor(kLineStep);
  }
}

// Waits at most CS ms for Clear To Send; 24 when it stays down.
void TermiosSerialPort::BeforeWrite() {
  if (!settings_.hardwareFlow) return;
  MonoTime start = Now();
  MonoTime limit = milliseconds(settings_.ctsTimeoutMs);
  while (!LineUp(TIOCM_CTS)) {
    MonoTime left = limit - (Now() - start);
    if (left <= MonoTime(0))
      throw BasicError(kDeviceTimeout, settings_.device + ": Clear To Send did not come within " +
                                           std::to_string(settings_.ctsTimeoutMs) + " ms");
    SleepFor(std::min(left, kLineStep));
    ThrowIfFailed();
  }
}

MonoTime TermiosSerialPort::WriteStallLimit() const {
  if (settings_.hardwareFlow) return milliseconds(settings_.ctsTimeoutMs);
  return DescriptorPort::WriteStallLimit();
}

void TermiosSerialPort::DiscardOutput() { ::tcflush(Descriptor(), TCOFLUSH); }

void TermiosSerialPort::BeforeRelease() {
  if (exclusive_) ::ioctl(Descriptor(), TIOCNXCL);
  exclusive_ = false;
  if (lock_) lock_->Release();
}

// Asks the device for its modem lines.
int TermiosSerialPort::ControlLines() {
  int lines = 0;
  if (::ioctl(Descriptor(), TIOCMGET, &lines) < 0) return -1;
  return lines;
}

// True when control line `bit` is asserted or cannot be known.
bool TermiosSerialPort::LineUp(int bit) {
  int lines = ControlLines();
  return lines < 0 || (lines & bit) != 0;
}

}  // namespace dorvale
