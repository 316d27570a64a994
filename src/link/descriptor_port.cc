// The descriptor-level port: the ring buffer and its bulk reads, paced
// writes, the close drain, and the bytes kept from one open to the next.
#include "link/descriptor_port.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/descriptor_wait.h"
#include "base/errors.h"

namespace dorvale {
namespace {

using std::chrono::milliseconds;

constexpr MonoTime kCloseDrain = milliseconds(500);  // the longest a close waits for output
constexpr MonoTime kCloseStill = milliseconds(100);  // and how long output may not move meanwhile
constexpr MonoTime kCloseStep = milliseconds(10);
// The most kept over a close; more than any device's kernel queue holds.
constexpr std::size_t kMaxKept = std::size_t{1} << 20;

// Says a length of time as the operator wrote it: "200 ms", "10 s".
std::string FormatLength(MonoTime length) {
  auto ms = std::chrono::duration_cast<milliseconds>(length).count();
  if (ms >= 1000 && ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

}  // namespace

DescriptorPort::DescriptorPort(Clock& clock, MonoTime writeStallLimit)
    : clock_(clock), writeStallLimit_(writeStallLimit) {}

// Lets go of the device without waiting: nothing may sleep here.
DescriptorPort::~DescriptorPort() { Release(); }

void DescriptorPort::Adopt(UniqueFd fd, std::string name, std::string identity, std::size_t bufferBytes) {
  fd_ = std::move(fd);
  name_ = std::move(name);
  identity_ = std::move(identity);
  lastReadEmpty_ = true;  // a device that is gone already is found at once
  RestoreKept(identity_, bufferBytes);
  clock_.AddBackground(this);
  registered_ = true;
}

// Starts the buffer with what the same device left unread at its close.
void DescriptorPort::RestoreKept(const std::string& identity, std::size_t bufferBytes) {
  if (identity != keptIdentity_) kept_.clear();
  buffer_.assign(std::max(bufferBytes, kept_.size()), 0);
  std::copy(kept_.begin(), kept_.end(), buffer_.begin());
  head_ = 0;
  count_ = kept_.size();
  kept_.clear();
  keptIdentity_.clear();
}

// Lets the output go out, then releases the device, keeping what is unread.
void DescriptorPort::DoClose() {
  if (!IsOpen()) return;
  ScopeGuard release([this] { Release(); });
  if (!failed_ && !OutputOutlivesClose()) DrainOutputBriefly();
}

// Waits while the output queue empties, then drops what a stuck line holds.
void DescriptorPort::DrainOutputBriefly() {
  MonoTime start = Now(), moved = start;
  int last = -1;
  for (;;) {
    int queued = 0;
    if (::ioctl(fd_.Get(), TIOCOUTQ, &queued) < 0 || queued == 0) return;
    MonoTime now = Now();
    if (queued != last) {
      last = queued;
      moved = now;
    }
    if (now - start >= kCloseDrain || now - moved >= kCloseStill) break;
    SleepFor(kCloseStep);
  }
  CountDropped(static_cast<std::size_t>(last));
  DiscardOutput();
}

// Closes the descriptor at once; harmless when closed.
void DescriptorPort::Release() {
  if (!IsOpen()) return;
  KeepUnread();
  BeforeRelease();
  if (registered_) clock_.RemoveBackground(this);
  registered_ = false;
  ReleaseDescriptor(std::move(fd_), failed_);
  failed_ = false;
  failure_.clear();
  buffer_.clear();
  head_ = count_ = 0;
}

// Keeps the buffered bytes and what the kernel holds for the device at
// this moment, which a serial driver would throw away at the close, and a
// failed connection with its socket. (Not what keeps coming meanwhile: a
// flood would never let the close end. A device that failed sends no more:
// all it still holds is taken.)
void DescriptorPort::KeepUnread() {
  Drain();
  kept_.clear();
  kept_.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) kept_.push_back(buffer_[(head_ + i) % buffer_.size()]);
  keptIdentity_ = identity_;
  std::size_t wanted = kMaxKept;
  if (!failed_) {
    std::size_t queued = UnreadInKernel();
    if (queued == 0) return;
    wanted = std::min(kept_.size() + queued, kMaxKept);
  }
  char chunk[4096];
  while (kept_.size() < wanted) {
    iovec part{chunk, std::min(sizeof chunk, wanted - kept_.size())};
    ssize_t n = ReadSome(&part, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    kept_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::size_t DescriptorPort::UnreadInKernel() const {
  int queued = 0;
  if (::ioctl(fd_.Get(), FIONREAD, &queued) < 0 || queued <= 0) return 0;
  return static_cast<std::size_t>(queued);
}

int DescriptorPort::Fd() const {
  bool room = count_ < buffer_.size();
  return IsOpen() && !failed_ && room ? fd_.Get() : -1;
}

// Takes in what arrived; failures are recorded, never thrown. The clock
// calls it when poll() found the descriptor readable or hung up, so here a
// read of nothing is worth a look for a hang-up.
void DescriptorPort::Service() { Drain(true); }

// Hands out what arrived before a failure, then reports it.
std::size_t DescriptorPort::DoWaiting() {
  if (!IsOpen()) return 0;
  if (count_ == 0) Drain();
  if (count_ == 0) ThrowIfFailed();
  return count_;
}

char DescriptorPort::DoReadChar() {
  if (!IsOpen()) throw BasicError(kBadFileNameOrNumber, "the serial port is not open");
  if (count_ == 0) Drain();
  if (count_ == 0) ThrowIfFailed();
  if (count_ == 0) throw BasicError(kInputPastEndOfFile, "no byte waiting at the serial port");
  char c = buffer_[head_];
  if (++head_ == buffer_.size()) head_ = 0;
  --count_;
  return c;
}

// Writes all of `bytes`, sleeping through the clock while the device takes
// nothing, and giving up when it has taken nothing for too long.
void DescriptorPort::DoWrite(std::string_view bytes) {
  if (!IsOpen()) throw BasicError(kBadFileNameOrNumber, "the serial port is not open");
  ThrowIfFailed();
  BeforeWrite();
  std::size_t done = 0;
  MonoTime moved = Now();
  while (done < bytes.size()) {
    ssize_t n = WriteSome(bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      CountOut(static_cast<std::size_t>(n));
      moved = Now();
      clock_.Tend();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) Fail(std::strerror(errno));
    ThrowIfFailed();
    MonoTime limit = WriteStallLimit();
    if (Now() - moved >= limit) ThrowStall(limit);
    SleepUntilRoom(moved + limit);
    ThrowIfFailed();
  }
}

ssize_t DescriptorPort::WriteSome(const char* bytes, std::size_t size) {
  return ::write(fd_.Get(), bytes, size);
}

ssize_t DescriptorPort::ReadSome(const iovec* parts, int count) { return ::readv(fd_.Get(), parts, count); }

// Waits while the device's output queue empties; a queue that stops moving
// for the write limit is a stall, as in a write.
void DescriptorPort::DoWaitUntilSent() {
  if (!IsOpen()) return;  // a closed port has nothing on its way
  MonoTime moved = Now();
  int last = -1;
  for (;;) {
    ThrowIfFailed();
    int queued = 0;
    if (::ioctl(fd_.Get(), TIOCOUTQ, &queued) < 0 || queued == 0) return;
    if (queued != last) {
      last = queued;
      moved = Now();
    }
    MonoTime limit = WriteStallLimit();
    if (Now() - moved >= limit) ThrowStall(limit);
    SleepFor(kCloseStep);
  }
}

bool DescriptorPort::SleepUntilRoom(MonoTime deadline) {
  DescriptorWait room(fd_.Get(), true);
  clock_.SleepUntil(deadline, {&room});
  return room.Ready();
}

void DescriptorPort::ThrowStall(MonoTime limit) const {
  throw BasicError(kDeviceTimeout, name_ + ": the TNC took nothing for " + FormatLength(limit));
}

void DescriptorPort::SleepFor(MonoTime length) { clock_.SleepUntil(clock_.Now() + length, {}); }

// Fills the buffer from the device as far as it has bytes and there is room.
// A device that failed is still read: what the kernel held for it when it
// failed (a connection's unread data after a write found it reset) is
// handed out as what was buffered is, before the failure is reported.
void DescriptorPort::Drain(bool lookForHangup) {
  if (!IsOpen()) return;
  while (count_ < buffer_.size() && ReadOnce(lookForHangup)) {
  }
}

// Reads once into all the free room of the ring; true when that filled it,
// so that more may be waiting.
bool DescriptorPort::ReadOnce(bool lookForHangup) {
  std::size_t capacity = buffer_.size();
  std::size_t tail = (head_ + count_) % capacity;
  std::size_t free = capacity - count_;
  std::size_t first = std::min(free, capacity - tail);
  iovec parts[2] = {{&buffer_[tail], first}, {buffer_.data(), free - first}};
  ssize_t n;
  do n = ReadSome(parts, free > first ? 2 : 1);
  while (n < 0 && errno == EINTR);
  lastReadShort_ = n > 0 && static_cast<std::size_t>(n) < free;
  if (n > 0) {
    count_ += static_cast<std::size_t>(n);
    lastReadEmpty_ = false;
    return static_cast<std::size_t>(n) == free;
  }
  if (failed_) return false;  // the first reason stands
  // In raw mode with VMIN=0 a read of 0 means "nothing now", not the end;
  // a hang-up reads 0 too. The first empty read after data needs no look:
  // it is how every burst ends, and the next sleep's poll() sees a hang-up.
  if (n == 0 && NothingReadIsTheEnd()) Fail("the connection was closed");
  if (n == 0 && (lookForHangup || lastReadEmpty_)) CheckHangup();
  if (n == 0) lastReadEmpty_ = true;
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) Fail(std::strerror(errno));
  return false;
}

// Records a hang-up: a real tty that lost its device reads 0 bytes but
// polls POLLHUP; a pty slave whose master lives never does.
void DescriptorPort::CheckHangup() {
  pollfd p{fd_.Get(), POLLIN, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) Fail("the device hung up");
}

void DescriptorPort::ThrowIfFailed() const {
  if (!failed_) return;
  std::string why = failure_.empty() ? "reading failed" : failure_;
  throw BasicError(kDeviceIoError, name_ + ": " + why);
}

void DescriptorPort::Fail(const std::string& why) {
  failed_ = true;
  failure_ = why;
}

void DescriptorPort::CloseAndThrow(int number, const std::string& detail) {
  Close();
  throw BasicError(number, detail);
}

}  // namespace dorvale
