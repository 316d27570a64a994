#include "link/serial_port.h"

#include "base/scope_guard.h"

namespace dorvale {

void SerialPort::PollReceiveEvent() {
  if (!receiveEvent_ || inHandler_ || !handler_ || !IsOpen() || Waiting() == 0) return;
  inHandler_ = true;
  ScopeGuard done([this] { inHandler_ = false; });
  handler_();
}

}  // namespace dorvale
