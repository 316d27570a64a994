// Each opening goes to the implementation its device needs.
#include "link/port_factory.h"

#include "base/errors.h"
#include "base/scope_guard.h"
#include "link/agw_serial_port.h"
#include "link/tcp_serial_port.h"
#include "link/termios_serial_port.h"

namespace dorvale {

PortKind KindOf(const PortSpec& spec) {
  if (spec.IsAgw()) return PortKind::kAgw;
  return spec.IsTcp() ? PortKind::kTcp : PortKind::kDevice;
}

std::unique_ptr<SerialPort> MakeSerialPort(const PortSpec& spec, Clock& clock, UucpLockDirectory* locks) {
  if (spec.IsAgw()) return std::make_unique<AgwSerialPort>(clock);
  if (spec.IsTcp()) return std::make_unique<TcpSerialPort>(clock);
  return std::make_unique<TermiosSerialPort>(clock, kWriteStallLimit, locks);
}

// Parses first, so that a bad text changes nothing; then makes the other
// implementation when the kind of device changes.
void SwitchingSerialPort::DoOpen(std::string_view text) {
  PortSpec wanted = ParsePortSpec(text);
  if (!active_ || KindOf(wanted) != activeKind_) {
    DoClose();
    active_ = MakeSerialPort(wanted, clock_, locks_);
    activeKind_ = KindOf(wanted);
  }
  // Opening an open device closes it first, which may drop unsent bytes.
  if (active_->IsOpen()) log_.Record("port closed");
  Counted([&] { active_->Open(text); });
  log_.Record("port opened: " + std::string(text));
}

template <typename Op>
void SwitchingSerialPort::Counted(Op op) {
  SerialPort* counted = active_.get();
  std::uint64_t before = counted ? counted->BytesOut() : 0;
  ScopeGuard follow([&] {
    if (!counted) return;
    std::uint64_t after = counted->BytesOut();
    if (after >= before)
      CountOut(after - before);
    else
      CountDropped(before - after);
  });
  op();
}

void SwitchingSerialPort::DoClose() {
  if (!IsOpen()) return;
  Counted([&] { active_->Close(); });
  log_.Record("port closed");
}

std::size_t SwitchingSerialPort::DoWaiting() { return active_ ? active_->Waiting() : 0; }

char SwitchingSerialPort::DoReadChar() {
  if (!active_) throw BasicError(kBadFileNameOrNumber, "the serial port is not open");
  return active_->ReadChar();
}

void SwitchingSerialPort::DoWrite(std::string_view bytes) {
  if (!active_) throw BasicError(kBadFileNameOrNumber, "the serial port is not open");
  Counted([&] { active_->Write(bytes); });
}

void SwitchingSerialPort::DoWaitUntilSent() {
  if (active_) active_->WaitUntilSent();
}

}  // namespace dorvale
