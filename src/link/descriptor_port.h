// The machinery of a port to the TNC over one file descriptor, whatever the
// device behind it: the receive ring buffer, bulk reads, writes paced by the
// device through the clock, recording a device that fails, and keeping
// unread bytes over a close and reopen. A device's own steps (opening it,
// setting it up, its control lines) are the derived class's, and so is a
// device that speaks a protocol of its own (the AGW server): ReadSome() and
// WriteSome() stand between the descriptor and the station's bytes.
//
// Receiving. Bytes go into a ring buffer of the size the device asks for.
// While the port is open it is a background source of the clock, so every
// sleep (and every tending of the clock during long work) moves what the
// device has into the buffer: one readv() for all the free room, another
// only when that one came back full. Waiting() reads only when the buffer is
// empty, so the receive path takes byte after byte with no system call. When
// the buffer is full the port leaves the rest to the kernel, whose queue
// (and the hardware flow control) holds the TNC back: nothing is dropped.
// Fd() then reads as -1 so that a poll-based clock does not wake over and
// over for bytes that cannot be taken.
//
// Writing. A write goes out as fast as the device takes it. When it takes
// nothing, the write sleeps through the clock (so the screen is drawn and
// signals end the program) until there is room again; when nothing has moved
// for WriteStallLimit() it fails with 24 "Device timeout". WaitUntilSent()
// waits the same way for the output queue to empty, for a caller that must
// not have a close throw away what is still on its way (an upload's tail).
//
// Closing. Close lets the output queue empty for at most half a second
// (less once it stops moving), then throws away what is still queued, so a
// close never hangs. What was received and not yet read, in the buffer and
// still in the kernel, is kept: the next open of the same device (by its
// identity) starts with it, and only an open of another device or the end
// of the program drops it. A device that failed keeps what had arrived too.
//
// A device that vanishes (a read error, or a hang-up seen by poll()) is only
// recorded by Service(), which never throws. From then on Ready() is true,
// so that a waiting loop wakes up; what had arrived before is still handed
// out (a connection's last lines come with its end), then every Waiting()
// and ReadChar() throws 57 until the port is closed, and Write() at once.
//
// Used while closed: Waiting() is 0, ReadChar() and Write() are 52;
// ReadChar() with nothing buffered is 62.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/scope_guard.h"
#include "link/serial_port.h"

namespace dorvale {

// How long a write without flow control may take nothing before it fails.
inline constexpr MonoTime kWriteStallLimit = std::chrono::seconds(10);

class DescriptorPort : public SerialPort {
 public:
  explicit DescriptorPort(Clock& clock, MonoTime writeStallLimit = kWriteStallLimit);
  ~DescriptorPort() override;
  DescriptorPort(const DescriptorPort&) = delete;
  DescriptorPort& operator=(const DescriptorPort&) = delete;

  bool IsOpen() const override { return fd_.Get() >= 0; }

  int Fd() const override;
  bool Ready() override { return count_ > 0 || failed_; }
  void Service() override;
  // A device read in raw mode hands over all it holds at once, so a read
  // that filled less than the room given left nothing behind.
  bool Emptied() const override { return lastReadShort_; }

  std::size_t BufferCapacity() const { return buffer_.size(); }
  // Received bytes kept from a closed device for its next open.
  std::size_t KeptBytes() const { return kept_.size(); }

 protected:
  // Takes over the open descriptor of a device: `name` is what messages
  // call it, `identity` tells it apart from other devices, `bufferBytes`
  // is the size of the receive buffer. Starts receiving.
  void Adopt(UniqueFd fd, std::string name, std::string identity, std::size_t bufferBytes);

  void DoClose() override;
  std::size_t DoWaiting() override;
  char DoReadChar() override;
  void DoWrite(std::string_view bytes) override;
  void DoWaitUntilSent() override;

  // The device's own part of a write: waits until it may send (Clear To Send).
  virtual void BeforeWrite() {}
  // How long a write may move nothing before it fails with 24.
  virtual MonoTime WriteStallLimit() const { return writeStallLimit_; }
  // Throws away what the device still has to send.
  virtual void DiscardOutput() {}
  // Undoes what the device's set-up did to the descriptor, just before it
  // is closed.
  virtual void BeforeRelease() {}
  // Tells whether a read of nothing means the device has gone for good (a
  // socket whose peer closed); a tty reads nothing when nothing came.
  virtual bool NothingReadIsTheEnd() const { return false; }
  // Tells whether what is still to be sent goes out after the close by
  // itself (a connection that stays up), so that the close need not wait.
  virtual bool OutputOutlivesClose() const { return false; }
  // Writes what the device takes of `size` bytes, as write() does.
  virtual ssize_t WriteSome(const char* bytes, std::size_t size);
  // Reads what the device has into `parts`, as readv() does: the station's
  // bytes, which a device that speaks a protocol of its own makes first.
  virtual ssize_t ReadSome(const iovec* parts, int count);
  // How many of the station's bytes the kernel holds for the device now,
  // to be kept over a close; a device whose kernel bytes are not yet the
  // station's (a protocol's frames) keeps them its own way.
  virtual std::size_t UnreadInKernel() const;
  // Takes the descriptor as the port closes; `failed` tells whether the
  // device had gone. Letting it go closes it; a connection may be kept for
  // the next open instead.
  virtual void ReleaseDescriptor(UniqueFd /*fd*/, bool /*failed*/) {}

  // Sleeps through the clock for `length`, taking in input meanwhile.
  void SleepFor(MonoTime length);
  // Sleeps through the clock until the device can take bytes (a write, a
  // connection being made) or `deadline` passes; true when it can.
  virtual bool SleepUntilRoom(MonoTime deadline);
  MonoTime Now() { return clock_.Now(); }
  int Descriptor() const { return fd_.Get(); }
  const std::string& Name() const { return name_; }
  // Closes the half-opened port and throws error `number`.
  [[noreturn]] void CloseAndThrow(int number, const std::string& detail);
  // Remembers that the device is gone and why.
  void Fail(const std::string& why);
  // Throws 57 once the device has gone.
  void ThrowIfFailed() const;
  bool Failed() const { return failed_; }
  // Closes the descriptor at once, keeping what is unread; harmless when
  // closed. A derived class's destructor calls it, so that its own
  // BeforeRelease() still runs.
  void Release();

 private:
  void Drain(bool lookForHangup = false);
  bool ReadOnce(bool lookForHangup);
  void CheckHangup();
  void DrainOutputBriefly();
  void KeepUnread();
  void RestoreKept(const std::string& identity, std::size_t bufferBytes);
  [[noreturn]] void ThrowStall(MonoTime limit) const;

  Clock& clock_;
  MonoTime writeStallLimit_;
  UniqueFd fd_;
  std::string name_;
  std::string identity_;
  std::vector<char> buffer_;  // the ring buffer
  std::size_t head_ = 0;      // index of the oldest byte
  std::size_t count_ = 0;
  bool failed_ = false;
  bool lastReadEmpty_ = true;   // the last read found nothing
  bool lastReadShort_ = false;  // the last read took bytes, fewer than the room
  std::string failure_;         // what went wrong with the device, for the operator
  bool registered_ = false;     // a background source of clock_
  std::string kept_;            // unread bytes of the device closed last
  std::string keptIdentity_;    // and which device that was
};

}  // namespace dorvale
