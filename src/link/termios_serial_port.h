// The serial port to the TNC on a POSIX terminal device: a DescriptorPort
// whose device is a tty set up with termios.
//
// Choices made here:
// * Opening an open port closes it first. The text is parsed before that, so
//   a mistyped text leaves the port that was open alone.
// * Nothing is flushed at open: bytes the TNC sent before are kept, and so
//   are those the port kept from its last close of the same device (told
//   apart by its device number).
// * Two programs never share a port: a UUCP lock file, taken before the
//   device is opened (see uucp_lock.h; when the port is given a lock
//   directory), tells other serial programs and names the holder; flock()
//   (which also holds against root) plus TIOCEXCL (which also holds against
//   programs that do not lock) hold the device itself. A second opener gets
//   68 "in use". Every close, failed opening and end of the port object
//   lets the locks go.
// * HUPCL is cleared, so a close never drops DTR and RTS: the program
//   closes and reopens the port many times during a connection, and a TNC
//   may take a dropped DTR for a reset.
// * Control lines the device cannot report (TIOCMGET fails, as on a
//   pseudo-terminal) count as asserted.
// * The port's own waits (Data Set Ready and Carrier Detect at open, Clear
//   To Send before a write) sleep through the clock in 10 ms steps, so the
//   screen stays drawn and a signal ends the program during them.
// * The line settings are checked by reading them back; a device that did
//   not take them is 68. A pseudo-terminal (as a simulator or a test may
//   use) always reads 8 bits without parity, so for it the data bits
//   and parity are not held against it.
// * The line is fully raw: no XON/XOFF either way, no CR/NL mapping, no
//   echo, no signals; bytes pass unchanged both ways.
// * A write with hardware flow control (CSn) fails with 24 when Clear To
//   Send stays down, or nothing moves, for n ms; without it (CS0), when
//   nothing moves for 10 s.
#pragma once

#include <termios.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "link/descriptor_port.h"
#include "link/port_spec.h"
#include "link/uucp_lock.h"

namespace dorvale {

// Fills `t` with raw mode and the speed, framing and flow control of `p`.
void SetLineSettings(const PortSpec& p, termios& t);

class TermiosSerialPort : public DescriptorPort {
 public:
  // With `locks`, each opening takes the device's UUCP lock there.
  explicit TermiosSerialPort(Clock& clock, MonoTime writeStallLimit = kWriteStallLimit,
                             UucpLockDirectory* locks = nullptr)
      : DescriptorPort(clock, writeStallLimit) {
    if (locks) lock_.emplace(*locks);
  }
  ~TermiosSerialPort() override { Release(); }

  // How the open port was set up.
  const PortSpec& Settings() const { return settings_; }
  // The UUCP lock files held while open.
  std::vector<std::string> LockFiles() const { return lock_ ? lock_->Files() : std::vector<std::string>{}; }

 protected:
  void DoOpen(std::string_view text) override;
  void BeforeWrite() override;
  MonoTime WriteStallLimit() const override;
  void DiscardOutput() override;
  void BeforeRelease() override;
  // Control line bits (TIOCM_*) of the open device, or -1 when it cannot
  // report them. Tests override it to play a modem whose lines stay down.
  virtual int ControlLines();

 private:
  UniqueFd OpenDevice(const std::string& path);
  void Configure();
  void AwaitLinesAtOpen();
  bool LineUp(int bit);

  PortSpec settings_;
  bool exclusive_ = false;  // TIOCEXCL set by us, to be undone at close
  std::optional<UucpLock> lock_;
};

}  // namespace dorvale
