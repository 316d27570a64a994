// The serial port to the TNC, channel 1.
//
// A port is opened with a specification "DEVICE:SPEED,PARITY,DATA,STOP[,OPT]"
// and drained eagerly: whenever the program sleeps (or tends the clock in
// long work), bytes that arrived are moved from the device into a receive
// buffer of RBn bytes, so nothing is lost while the program is busy
// elsewhere. The program reads that buffer one character at a time, with
// no system call per character.
//
// The receive notification is the upload's way to keep lines coming in while
// it sends: when it is on, PollReceiveEvent() runs the handler between two
// steps of the upload whenever bytes are waiting.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/errors.h"

namespace dorvale {

// A failure of the serial port itself, as opposed to one of a file: the
// communications loop ends on these and goes back to the menu.
class PortError : public BasicError {
 public:
  explicit PortError(const BasicError& e) : BasicError(e) {}
};

class SerialPort : public WaitSource {
 public:
  // Opens the port; 53 (no such device), 68 (unusable device), 24 (control
  // lines not up in time), 5 or 52 (a bad specification).
  void Open(std::string_view spec) {
    Guard([&] { DoOpen(spec); });
  }
  // Closes the port; harmless when it is closed.
  void Close() { DoClose(); }
  virtual bool IsOpen() const = 0;
  // Number of received bytes waiting in the buffer.
  std::size_t Waiting() {
    return Guard([&] { return DoWaiting(); });
  }
  // Takes one waiting byte; only called when Waiting() is not 0.
  char ReadChar() {
    return Guard([&] { return DoReadChar(); });
  }
  // Writes bytes unchanged; 24 when Clear To Send does not come in time,
  // 57 when the device has gone.
  void Write(std::string_view bytes) {
    Guard([&] { DoWrite(bytes); });
  }
  // Bytes the device has taken since the port object was made, less those
  // it threw away unsent at a close: what really went towards the TNC,
  // part of a write that failed included.
  std::uint64_t BytesOut() const { return bytesOut_; }

  // Waits through the clock until what was written has left the device;
  // 24 when it stops moving for the write limit, 57 when the device has gone.
  void WaitUntilSent() {
    Guard([&] { DoWaitUntilSent(); });
  }

  // Writes a text followed by the serial line end, a single carriage return.
  void WriteLine(std::string_view text) {
    std::string line(text);
    line.push_back('\r');
    Write(line);
  }

  void SetReceiveHandler(std::function<void()> handler) { handler_ = std::move(handler); }
  void EnableReceiveEvent(bool on) { receiveEvent_ = on; }
  // Runs the receive handler if the notification is on and bytes wait.
  void PollReceiveEvent();

 protected:
  // The implementation's operations; their BasicErrors reach callers as
  // PortErrors.
  virtual void DoOpen(std::string_view spec) = 0;
  virtual void DoClose() = 0;
  virtual std::size_t DoWaiting() = 0;
  virtual char DoReadChar() = 0;
  virtual void DoWrite(std::string_view bytes) = 0;
  // A device with no output queue of its own has sent what it took.
  virtual void DoWaitUntilSent() {}

  // For the implementations: the device took `n` more bytes, or dropped
  // `n` of those it had taken.
  void CountOut(std::size_t n) { bytesOut_ += n; }
  void CountDropped(std::size_t n) { bytesOut_ -= std::min<std::uint64_t>(n, bytesOut_); }

 private:
  // Runs one operation, marking its failures as the port's.
  template <typename Op>
  static auto Guard(Op op) -> decltype(op()) {
    try {
      return op();
    } catch (const PortError&) {
      throw;
    } catch (const BasicError& e) {
      throw PortError(e);
    }
  }

  std::function<void()> handler_;
  bool receiveEvent_ = false;
  bool inHandler_ = false;
  std::uint64_t bytesOut_ = 0;
};

}  // namespace dorvale
