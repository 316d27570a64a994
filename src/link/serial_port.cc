#include "link/serial_port.h"

namespace dorvale {

void SerialPort::PollReceiveEvent() {
  if (!receiveEvent_ || inHandler_ || !handler_ || !IsOpen() || Waiting() == 0) return;
  inHandler_ = true;
  try {
    handler_();
  } catch (...) {
    inHandler_ = false;
    throw;
  }
  inHandler_ = false;
}

}  // namespace dorvale
