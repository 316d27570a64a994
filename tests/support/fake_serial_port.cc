// The test-played serial port: arrived bytes in a queue, scheduled ones in a
// time-ordered map that Promote() moves into the queue as the clock passes.
#include "support/fake_serial_port.h"

#include <algorithm>
#include <stdexcept>

#include "base/errors.h"

namespace dorvale::testing {

// Makes a closed port that keeps time by `clock`.
FakeSerialPort::FakeSerialPort(FakeClock& clock) : clock_(clock) {}

// Leaves the clock alone once gone.
FakeSerialPort::~FakeSerialPort() {
  if (open_) clock_.RemoveBackground(this);
}

// Records the request, then opens unless the test plays a failure.
void FakeSerialPort::DoOpen(std::string_view text) {
  openRequests.emplace_back(text);
  if (onOpen) onOpen();
  PortSpec wanted = ParsePortSpec(text);
  Close();
  if (failOpenWith) throw BasicError(failOpenWith, wanted.device + ": refused by the test");
  settings_ = wanted;
  if (!device_.empty() && wanted.device != device_) arrived_.clear();
  device_ = wanted.device;
  open_ = true;
  ++openCount;
  clock_.AddBackground(this);
}

// Closes, keeping what had arrived for the same device; harmless when closed.
void FakeSerialPort::DoClose() {
  if (!open_) return;
  open_ = false;
  ++closeCount;
  clock_.RemoveBackground(this);
}

// Counts the bytes shown, at most RBn, or plays the queued failure.
std::size_t FakeSerialPort::DoWaiting() {
  RequireOpen("Waiting()");
  Promote();
  if (int error = failNextWaitingWith) {
    failNextWaitingWith = 0;
    throw BasicError(error, settings_.device + ": failure played by the test");
  }
  return std::min(arrived_.size(), static_cast<std::size_t>(settings_.receiveBufferBytes));
}

// Takes the oldest arrived byte.
char FakeSerialPort::DoReadChar() {
  RequireOpen("ReadChar()");
  Promote();
  if (arrived_.empty()) throw std::logic_error("ReadChar() on the serial port with nothing waiting");
  char c = arrived_.front();
  arrived_.pop_front();
  clock_.Advance(readCost);
  return c;
}

// Records `bytes` with the time, unless the test plays a failure.
void FakeSerialPort::DoWrite(std::string_view bytes) {
  RequireOpen("Write()");
  if (failWriteWith) throw BasicError(failWriteWith, settings_.device + ": failure played by the test");
  if (int error = failNextWriteWith) {
    failNextWriteWith = 0;
    throw BasicError(error, settings_.device + ": failure played by the test");
  }
  if (int error = failWriteIf ? failWriteIf(std::string(bytes)) : 0)
    throw BasicError(error, settings_.device + ": failure played by the test");
  written.push_back({clock_.Now(), std::string(bytes)});
  CountOut(bytes.size());
  if (onWrite) onWrite(written.back().bytes);
}

// True when bytes (or a played failure) wait at the open port.
bool FakeSerialPort::Ready() {
  Promote();
  return open_ && (!arrived_.empty() || failNextWaitingWith != 0);
}

// Returns when the next scheduled bytes fall due.
std::optional<MonoTime> FakeSerialPort::NextEvent() {
  if (scheduled_.empty()) return std::nullopt;
  return scheduled_.begin()->first;
}

// Queues `bytes` behind everything due so far.
void FakeSerialPort::Arrive(std::string bytes) {
  Promote();  // what was due earlier comes first
  arrived_.insert(arrived_.end(), bytes.begin(), bytes.end());
}

// Schedules `bytes` for time `t`.
void FakeSerialPort::ArriveAt(MonoTime t, std::string bytes) { scheduled_.emplace(t, std::move(bytes)); }

// Joins every recorded write.
std::string FakeSerialPort::AllWritten() const {
  std::string all;
  for (const Written& w : written) all += w.bytes;
  return all;
}

// Moves the scheduled bytes whose time has come into the arrived queue.
void FakeSerialPort::Promote() {
  MonoTime now = clock_.Now();
  while (!scheduled_.empty() && scheduled_.begin()->first <= now) {
    const std::string& bytes = scheduled_.begin()->second;
    arrived_.insert(arrived_.end(), bytes.begin(), bytes.end());
    scheduled_.erase(scheduled_.begin());
  }
}

// Fails the test loudly when the program uses the closed port.
void FakeSerialPort::RequireOpen(const char* what) const {
  if (!open_) throw std::logic_error(std::string(what) + " on the closed serial port");
}

}  // namespace dorvale::testing
