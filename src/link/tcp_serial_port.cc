// The serial port over TCP: a connection made or taken up again, paced
// writes without SIGPIPE; the rest is the DescriptorPort's.
#include "link/tcp_serial_port.h"

#include <sys/socket.h>

#include "base/errors.h"

namespace dorvale {

TcpSerialPort::TcpSerialPort(Clock& clock, Resolver resolver, MonoTime writeStallLimit)
    : DescriptorPort(clock, writeStallLimit), clock_(clock), resolver_(std::move(resolver)) {}

// Parses the text, closes what was open, and takes up the kept connection
// or makes a new one.
void TcpSerialPort::DoOpen(std::string_view text) {
  PortSpec wanted = ParsePortSpec(text);
  if (!wanted.IsTcp() || wanted.IsAgw())
    throw BasicError(kBadFileNameOrNumber, wanted.device + " is not a tcp: device");
  Close();
  settings_ = wanted;
  std::string identity = ConnectionIdentity(wanted);
  UniqueFd fd = standing_.Take(identity);
  if (!fd) fd = ConnectTcp(clock_, resolver_, wanted);
  Adopt(std::move(fd), "tcp", identity, static_cast<std::size_t>(wanted.receiveBufferBytes));
}

MonoTime TcpSerialPort::WriteStallLimit() const {
  if (settings_.hardwareFlow) return std::chrono::milliseconds(settings_.ctsTimeoutMs);
  return DescriptorPort::WriteStallLimit();
}

// Sends without SIGPIPE: a connection the far end has closed is a 57, not
// the end of the program.
ssize_t TcpSerialPort::WriteSome(const char* bytes, std::size_t size) {
  return ::send(Descriptor(), bytes, size, MSG_NOSIGNAL);
}

// Keeps a connection that still stands for the next open.
void TcpSerialPort::ReleaseDescriptor(UniqueFd fd, bool failed) {
  if (!failed) standing_.Keep(std::move(fd), ConnectionIdentity(settings_));
}

}  // namespace dorvale
