// Each opening goes to the implementation its device needs.
#include "link/port_factory.h"

#include "console/errors.h"
#include "link/tcp_serial_port.h"
#include "link/termios_serial_port.h"

namespace dorvale {

std::unique_ptr<SerialPort> MakeSerialPort(const PortSpec& spec, Clock& clock) {
  if (spec.IsTcp()) return std::make_unique<TcpSerialPort>(clock);
  return std::make_unique<TermiosSerialPort>(clock);
}

// Parses first, so that a bad text changes nothing; then makes the other
// implementation when the kind of device changes.
void SwitchingSerialPort::DoOpen(std::string_view text) {
  PortSpec wanted = ParsePortSpec(text);
  if (!active_ || wanted.IsTcp() != activeIsTcp_) {
    if (active_) active_->Close();
    active_ = MakeSerialPort(wanted, clock_);
    activeIsTcp_ = wanted.IsTcp();
  }
  active_->Open(text);
}

void SwitchingSerialPort::DoClose() {
  if (active_) active_->Close();
}

std::size_t SwitchingSerialPort::DoWaiting() { return active_ ? active_->Waiting() : 0; }

char SwitchingSerialPort::DoReadChar() {
  if (!active_) throw BasicError(kBadFileNameOrNumber, "the serial port is not open");
  return active_->ReadChar();
}

void SwitchingSerialPort::DoWrite(std::string_view bytes) {
  if (!active_) throw BasicError(kBadFileNameOrNumber, "the serial port is not open");
  active_->Write(bytes);
}

}  // namespace dorvale
