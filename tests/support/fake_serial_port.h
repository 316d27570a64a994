// A serial port played by the test, for use with FakeClock.
//
// The test is the TNC: it makes bytes arrive now (Arrive) or when the fake
// clock reaches a time (ArriveAt; NextEvent() tells FakeClock::SleepUntil to
// jump there), and it reads back every Write with the fake time it happened
// at. Like the real port, an open fake is a background source of the clock,
// takes its text through ParsePortSpec (so bad texts are errors 5 and 52
// here too), shows at most RBn bytes in Waiting() (the rest stays "in the
// device" until there is room), and keeps the bytes that arrived and were
// not read over a close: the next open of the same device finds them, an
// open of another device drops them. Bytes scheduled for later stay
// scheduled; those that fall due while the port is closed wait for the next
// open.
//
// Stricter than the real port: reading or writing while closed, and
// ReadChar() with nothing waiting, throw std::logic_error, since the program
// must never do that.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "link/port_spec.h"
#include "link/serial_port.h"
#include "support/fakes.h"

namespace dorvale::testing {

class FakeSerialPort : public SerialPort {
 public:
  struct Written {
    MonoTime at;
    std::string bytes;
  };

  explicit FakeSerialPort(FakeClock& clock);
  ~FakeSerialPort() override;
  FakeSerialPort(const FakeSerialPort&) = delete;
  FakeSerialPort& operator=(const FakeSerialPort&) = delete;

  bool IsOpen() const override { return open_; }

  bool Ready() override;
  void Service() override { Promote(); }
  std::optional<MonoTime> NextEvent() override;

  // Makes `bytes` available now.
  void Arrive(std::string bytes);
  // Makes `bytes` available when the fake clock reaches `t`.
  void ArriveAt(MonoTime t, std::string bytes);
  // Bytes that have arrived and were not read yet, beyond RBn included.
  std::size_t Unread() const { return arrived_.size(); }
  // Everything written since the start (or ClearWritten), in one string.
  std::string AllWritten() const;
  void ClearWritten() { written.clear(); }
  // How the port was last opened.
  const PortSpec& Settings() const { return settings_; }

  // What the program did.
  std::vector<std::string> openRequests;  // every text given to Open, failed ones too
  int openCount = 0;                      // opens that succeeded
  int closeCount = 0;                     // closes of an open port
  std::vector<Written> written;

  // What the test plays. Error numbers; 0 means no failure.
  int failOpenWith = 0;         // every Open fails with this error
  int failWriteWith = 0;        // every Write fails with this error, nothing recorded
  int failNextWriteWith = 0;    // the next Write fails once, nothing recorded
  int failNextWaitingWith = 0;  // the next Waiting() fails once (57: the device vanished);
                                // Ready() is true meanwhile so a waiting loop wakes
  // Called before each Write that no setting above fails: the error it
  // returns (0 for none) fails that write, nothing recorded.
  std::function<int(const std::string& bytes)> failWriteIf;
  // Called as each Open begins, before failOpenWith is looked at.
  std::function<void()> onOpen;
  // Called after each recorded write; lets the test answer like a TNC.
  std::function<void(const std::string& bytes)> onWrite;
  // Clock time that taking one byte costs, to play long work without a
  // sleep (a flood that keeps the program busy).
  MonoTime readCost{0};

 protected:
  void DoOpen(std::string_view text) override;
  void DoClose() override;
  std::size_t DoWaiting() override;
  char DoReadChar() override;
  void DoWrite(std::string_view bytes) override;

 private:
  void Promote();
  void RequireOpen(const char* what) const;

  FakeClock& clock_;
  bool open_ = false;
  PortSpec settings_;
  std::string device_;  // the device the arrived bytes came from
  std::deque<char> arrived_;
  std::multimap<MonoTime, std::string> scheduled_;
};

}  // namespace dorvale::testing
