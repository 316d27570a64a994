// The choice of the serial port's implementation. The port setting names a
// terminal device, a tcp:HOST:PORT or an agw:HOST:PORT, and it is known only when a port is
// opened (the data file is read after the port is built), so the program's
// port is a switch that hands each opening to an implementation made for
// its kind of device. Nothing above the port knows which one serves it.
#pragma once

#include <memory>
#include <string_view>

#include "base/clock.h"
#include "console/event_log.h"
#include "link/port_spec.h"
#include "link/serial_port.h"
#include "link/uucp_lock.h"

namespace dorvale {

// The kinds of device, each with an implementation of its own.
enum class PortKind { kDevice, kTcp, kAgw };
PortKind KindOf(const PortSpec& spec);

// Makes the implementation for the device `spec` names: a TCP connection
// for tcp:HOST:PORT (which takes no lock), an AGW server's PK-232 for
// agw:HOST:PORT (none either), a terminal device for anything else, locked
// in `locks` when given.
std::unique_ptr<SerialPort> MakeSerialPort(const PortSpec& spec, Clock& clock,
                                           UucpLockDirectory* locks = nullptr);

// The program's serial port. The implementation made for one opening is
// kept for the next opening of the same kind, so that what it keeps over a
// close (unread bytes, a standing connection) reaches it; an opening of the
// other kind closes it and makes the other. A text that cannot be parsed
// leaves the open port alone. Each opening and closing is told to the
// event log.
class SwitchingSerialPort : public SerialPort {
 public:
  explicit SwitchingSerialPort(Clock& clock, UucpLockDirectory* locks = nullptr, EventLog& log = NoEventLog())
      : clock_(clock), locks_(locks), log_(log) {}

  bool IsOpen() const override { return active_ && active_->IsOpen(); }
  // The implementation in use is itself a background source of the clock
  // while open, so sleeps service it; the switch only tells a waiting loop
  // that it may wake.
  bool Ready() override { return active_ && active_->Ready(); }
  // The implementation serving the port, or null before the first opening.
  SerialPort* Active() const { return active_.get(); }

 protected:
  void DoOpen(std::string_view text) override;
  void DoClose() override;
  std::size_t DoWaiting() override;
  char DoReadChar() override;
  void DoWrite(std::string_view bytes) override;
  void DoWaitUntilSent() override;

 private:
  // Runs `op` on the implementation in use, keeping this port's count of
  // bytes out in step with what the implementation counted meanwhile.
  template <typename Op>
  void Counted(Op op);

  Clock& clock_;
  UucpLockDirectory* locks_;
  EventLog& log_;
  std::unique_ptr<SerialPort> active_;
  PortKind activeKind_ = PortKind::kDevice;
};

}  // namespace dorvale
