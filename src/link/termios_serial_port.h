// The serial port to the TNC on a POSIX terminal device.
//
// Received bytes go into a ring buffer of RBn bytes. While the port is open it
// is a background source of the clock, so every sleep of the program moves
// what the device has into that buffer. When the buffer is full the port
// stops reading and leaves the rest to the kernel, whose queue and the
// hardware flow control hold the TNC back: nothing is ever dropped. Fd()
// then reads as -1 so that a poll-based clock does not wake over and over for
// bytes that cannot be taken.
//
// Choices made here:
// * Opening an open port closes it first. The text is parsed before that, so
//   a mistyped text leaves the port that was open alone.
// * Nothing is flushed at open: bytes the TNC sent before are kept.
// * Two programs never share a port: flock() (which also holds against root)
//   plus TIOCEXCL (which also holds against programs that do not lock). A
//   second opener gets 68 "port in use".
// * Control lines the device cannot report (TIOCMGET fails, as on a
//   pseudo-terminal) count as asserted.
// * A device that vanishes (read EIO/ENXIO/ENODEV, or POLLHUP/POLLERR from
//   poll(); a read of 0 alone only means "nothing now" in raw mode) is only
//   recorded by Service(), which never throws. From then on Ready() is true,
//   so that a waiting loop wakes up, and every Waiting(), ReadChar() and
//   Write() throws 57 until the port is closed; bytes still buffered are
//   given up with the device.
// * The port's own waits (control lines at open, Clear To Send and room in
//   the output queue when writing) are waits on hardware: they measure real
//   time and sleep in poll() on the device, draining input meanwhile.
// * Close waits at most half a second for the output queue to empty, so the
//   last command is not cut off, then discards what a stuck CTS still holds,
//   so that close() cannot hang for the driver's closing wait.
// * The line settings are checked by reading them back; a device that did
//   not take them is 68. A pseudo-terminal (as a simulator or a test may
//   use) always reads 8 bits without parity, so for it the data bits
//   and parity are not held against it.
// * The line is fully raw: no XON/XOFF either way, no CR/NL mapping, no
//   echo, no signals; bytes pass unchanged both ways.
// * Used while closed: Waiting() is 0, ReadChar() and Write() are 52;
//   ReadChar() with nothing buffered is 62.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "console/clock.h"
#include "link/port_spec.h"
#include "link/serial_port.h"

namespace dorvale {

// Fills `t` with raw mode and the speed, framing and flow control of `p`.
void SetLineSettings(const PortSpec& p, termios& t);

class TermiosSerialPort : public SerialPort {
 public:
  explicit TermiosSerialPort(Clock& clock);
  ~TermiosSerialPort() override;
  TermiosSerialPort(const TermiosSerialPort&) = delete;
  TermiosSerialPort& operator=(const TermiosSerialPort&) = delete;

  bool IsOpen() const override { return fd_ >= 0; }

  int Fd() const override;
  bool Ready() override { return count_ > 0 || failed_; }
  void Service() override;

  // How the open port was set up.
  const PortSpec& Settings() const { return settings_; }
  std::size_t BufferCapacity() const { return buffer_.size(); }

 protected:
  void DoOpen(std::string_view text) override;
  void DoClose() override;
  std::size_t DoWaiting() override;
  char DoReadChar() override;
  void DoWrite(std::string_view bytes) override;
  // Control line bits (TIOCM_*) of the open device, or -1 when it cannot
  // report them. Tests override it to play a modem whose lines stay down.
  virtual int ControlLines();

 private:
  using Steady = std::chrono::steady_clock;

  void OpenDevice(const std::string& path);
  void Configure();
  void AwaitLinesAtOpen();
  void AwaitClearToSend();
  bool LineUp(int bit);
  void PauseDraining(int ms, short events = 0);
  void Drain();
  void CheckHangup();
  void ThrowIfFailed() const;
  void Fail(const std::string& why);
  [[noreturn]] void CloseAndThrow(int number, const std::string& detail);
  void DrainOutputBriefly();

  Clock& clock_;
  int fd_ = -1;
  PortSpec settings_;
  std::vector<char> buffer_;  // ring buffer of RBn bytes
  std::size_t head_ = 0;      // index of the oldest byte
  std::size_t count_ = 0;
  bool failed_ = false;
  std::string failure_;  // what went wrong with the device, for the operator
  bool registered_ = false;  // a background source of clock_
  bool exclusive_ = false;   // TIOCEXCL set by us, to be undone at close
};

}  // namespace dorvale
