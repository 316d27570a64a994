// The agw: port: the connection, the TNC it drives, its timer, and the
// station's bytes carried to and from it.
#include "link/agw_serial_port.h"

#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/errors.h"

namespace dorvale {
namespace {

constexpr std::size_t kReadChunk = 16384;
// Reads of the server in one go at most, so that a server that never stops
// cannot keep the program from the rest of its work.
constexpr int kReadsAtOnce = 16;

// The personality as the station's port presents it.
tnc::TncSettings TncFor(const PortSpec& p) {
  tnc::TncSettings s;
  s.signOn = "dorvale AGW TNC at " + HostAndPort(p) + ", radio port " + std::to_string(p.radioPort);
  s.connectIsRequest = true;
  return s;
}

tnc::AgwTncSettings AgwFor(const PortSpec& p) {
  tnc::AgwTncSettings s;
  s.radioPort = static_cast<std::uint8_t>(p.radioPort - 1);
  return s;
}

}  // namespace

// The TNC of one connection, and the bytes on their way to and from it.
struct AgwSerialPort::Session {
  Session(const PortSpec& p, std::string where)
      : tnc(TncFor(p)), agw(tnc, AgwFor(p)), identity(std::move(where)) {}
  tnc::Pk232 tnc;
  tnc::AgwTnc agw;
  std::string identity;
  std::string toStation;  // what the TNC said, not yet in the receive buffer
  std::string toServer;   // frames the connection has not taken yet
  bool serverGone = false;
  std::string failure;  // why the session cannot go on, once toStation is out
};

// Runs the TNC's timers: a timer descriptor armed for the next deadline,
// which a sleeping clock polls. (A test clock services every source at each
// step and jumps to NextEvent(), so there the descriptor plays no part.)
class AgwSerialPort::Timer : public WaitSource {
 public:
  explicit Timer(AgwSerialPort& port)
      : port_(port), fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {}
  int Fd() const override { return deadline_ == kForever ? -1 : fd_.Get(); }
  bool Ready() override { return false; }
  void Service() override {
    std::uint64_t expirations;
    [[maybe_unused]] ssize_t n = ::read(fd_.Get(), &expirations, sizeof expirations);
    port_.RunTimers();
  }
  std::optional<MonoTime> NextEvent() override {
    if (deadline_ == kForever) return std::nullopt;
    return deadline_;
  }
  // Arms the descriptor for `deadline` (kForever: disarms it).
  void Arm(MonoTime deadline, MonoTime now) {
    deadline_ = deadline;
    if (!fd_) return;
    itimerspec when{};
    if (deadline != kForever) {
      auto wait = std::max(deadline - now, MonoTime(1));
      when.it_value.tv_sec = static_cast<time_t>(wait.count() / 1000000);
      when.it_value.tv_nsec = static_cast<long>(wait.count() % 1000000) * 1000;
    }
    ::timerfd_settime(fd_.Get(), 0, &when, nullptr);
  }

 private:
  AgwSerialPort& port_;
  UniqueFd fd_;
  MonoTime deadline_ = kForever;
};

// What a write waits on: room in the server's queue, answered as frames
// come (or room in the connection, when it has not taken all).
class AgwSerialPort::Room : public WaitSource {
 public:
  explicit Room(AgwSerialPort& port) : port_(port) {}
  int Fd() const override { return port_.IsOpen() ? port_.Descriptor() : -1; }
  bool WantsRoom() const override { return port_.session_ && !port_.session_->toServer.empty(); }
  bool Ready() override { return port_.MayWrite() || port_.Failed(); }
  void Service() override { port_.Pump(); }

 private:
  AgwSerialPort& port_;
};

AgwSerialPort::AgwSerialPort(Clock& clock, Resolver resolver, MonoTime writeStallLimit)
    : DescriptorPort(clock, writeStallLimit),
      clock_(clock),
      resolver_(std::move(resolver)),
      timer_(std::make_unique<Timer>(*this)) {}

AgwSerialPort::~AgwSerialPort() { Release(); }

// Parses the text, closes what was open, and takes up the standing
// connection with its TNC, or makes a new one with a TNC fresh from its
// power switch.
void AgwSerialPort::DoOpen(std::string_view text) {
  PortSpec wanted = ParsePortSpec(text);
  if (!wanted.IsAgw()) throw BasicError(kBadFileNameOrNumber, wanted.device + " is not an agw: device");
  Close();
  settings_ = wanted;
  std::string identity = ConnectionIdentity(wanted);
  UniqueFd fd = standing_.Take(identity);
  if (!fd || !session_ || session_->identity != identity) {
    session_.reset();
    if (!fd) fd = ConnectTcp(clock_, resolver_, wanted);
    session_ = std::make_unique<Session>(wanted, identity);
    session_->agw.Start();
  }
  Adopt(std::move(fd), "agw", identity, static_cast<std::size_t>(wanted.receiveBufferBytes));
  clock_.AddBackground(timer_.get());
  Settle();
}

// Sends what the TNC had gathered before the port goes: its timer does not
// run while the port is closed.
void AgwSerialPort::DoClose() {
  if (IsOpen() && session_) {
    Pump();  // the server's news first: the link may have ended
    session_->agw.SendPacked();
    Settle();
  }
  DescriptorPort::DoClose();
}

void AgwSerialPort::BeforeRelease() {
  clock_.RemoveBackground(timer_.get());
  timer_->Arm(kForever, Now());
}

void AgwSerialPort::ReleaseDescriptor(UniqueFd fd, bool failed) {
  if (failed || !session_ || session_->serverGone) {
    session_.reset();
    return;
  }
  standing_.Keep(std::move(fd), session_->identity);
}

bool AgwSerialPort::Ready() {
  return DescriptorPort::Ready() || (IsOpen() && session_ && !session_->toStation.empty());
}

MonoTime AgwSerialPort::WriteStallLimit() const {
  if (settings_.hardwareFlow) return std::chrono::milliseconds(settings_.ctsTimeoutMs);
  return DescriptorPort::WriteStallLimit();
}

// Hands the TNC what the station wrote, as much as it may take now.
ssize_t AgwSerialPort::WriteSome(const char* bytes, std::size_t size) {
  Pump();
  if (!session_->failure.empty()) {
    // Reported as it stands (the caller throws it): nothing more can go.
    if (!Failed()) Fail(session_->failure);
    errno = EAGAIN;
    return -1;
  }
  if (!MayWrite()) {
    errno = EAGAIN;
    return -1;
  }
  // A line at a time (a converse line is a frame), so that the bound on
  // the server's queue holds within one write too.
  std::string_view rest(bytes, std::min(size, kWriteChunk));
  MonoTime now = Now();
  std::size_t taken = 0;
  while (taken < rest.size() && session_->agw.StationMayWrite()) {
    std::size_t cr = rest.find('\r', taken);
    std::size_t end = cr == std::string_view::npos ? rest.size() : cr + 1;
    session_->tnc.Feed(rest.substr(taken, end - taken), now);
    session_->agw.Observe(session_->tnc.TakeEvents(), now);
    taken = end;
  }
  Settle();
  return static_cast<ssize_t>(taken);
}

// Gives the receive buffer what the TNC said; the end of the server, or
// garbage from it, only once that is all out.
ssize_t AgwSerialPort::ReadSome(const iovec* parts, int count) {
  Pump();
  std::string& said = session_->toStation;
  std::size_t copied = 0;
  for (int i = 0; i < count && copied < said.size(); ++i) {
    std::size_t n = std::min(parts[i].iov_len, said.size() - copied);
    std::memcpy(parts[i].iov_base, said.data() + copied, n);
    copied += n;
  }
  said.erase(0, copied);
  if (copied > 0) return static_cast<ssize_t>(copied);
  if (!session_->failure.empty() && !Failed()) Fail(session_->failure);
  errno = EAGAIN;
  return -1;
}

bool AgwSerialPort::SleepUntilRoom(MonoTime deadline) {
  Room room(*this);
  clock_.SleepUntil(deadline, {&room});
  return MayWrite();
}

// Lets the frames go to the server before what was written counts as sent.
void AgwSerialPort::DoWaitUntilSent() {
  if (!IsOpen() || !session_) return;
  Pump();
  session_->agw.SendPacked();
  Settle();
  MonoTime moved = Now();
  while (!session_->toServer.empty() && !Failed()) {
    std::size_t before = session_->toServer.size();
    Room room(*this);
    clock_.SleepUntil(moved + WriteStallLimit(), {&room});
    if (session_->toServer.size() != before) moved = Now();
    if (Now() - moved >= WriteStallLimit()) break;
  }
  ThrowIfFailed();
  DescriptorPort::DoWaitUntilSent();
}

// True when the TNC may take more of the station's bytes.
bool AgwSerialPort::MayWrite() const {
  return session_ && session_->toServer.empty() && session_->agw.StationMayWrite();
}

// Takes in what the server sent and runs what is due.
void AgwSerialPort::Pump() {
  if (!IsOpen() || !session_ || Failed()) return;
  TakeFromServer();
  RunTimers();
}

// Reads what the server has, while the station's words here are few enough.
void AgwSerialPort::TakeFromServer() {
  Session& s = *session_;
  char chunk[kReadChunk];
  for (int reads = 0; reads < kReadsAtOnce && s.failure.empty() && s.toStation.size() < kMaxHeld; ++reads) {
    ssize_t n = ::recv(Descriptor(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) s.failure = std::strerror(errno);
      return;
    }
    if (n == 0) {
      s.serverGone = true;
      s.failure = "the AGW server closed the connection";
      return;
    }
    s.agw.FromServer(std::string_view(chunk, static_cast<std::size_t>(n)));
    s.agw.Observe(s.tnc.TakeEvents(), Now());
    s.toStation += s.tnc.TakeOutput();
    if (s.agw.failed()) s.failure = "the AGW server sent garbage: " + s.agw.error();
  }
}

// Runs the TNC's timers that are due, then settles what they did.
void AgwSerialPort::RunTimers() {
  if (!IsOpen() || !session_) return;
  Session& s = *session_;
  MonoTime now = Now();
  s.tnc.Advance(now);
  s.agw.Observe(s.tnc.TakeEvents(), now);
  s.agw.Advance(now);
  Settle();
}

// Collects what the TNC said and sent, passes the frames on, and arms the
// timer for what is due next.
void AgwSerialPort::Settle() {
  if (!IsOpen() || !session_) return;
  Session& s = *session_;
  s.toStation += s.tnc.TakeOutput();
  s.toServer += s.agw.TakeToServer();
  SendToServer();
  timer_->Arm(std::min(s.tnc.NextDeadline(), s.agw.NextDeadline()), Now());
}

// Writes the frames the connection takes now; a connection that has gone
// is recorded, as for a read.
void AgwSerialPort::SendToServer() {
  Session& s = *session_;
  while (!s.toServer.empty()) {
    ssize_t n = ::send(Descriptor(), s.toServer.data(), s.toServer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      s.toServer.erase(0, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      s.serverGone = true;
      if (s.failure.empty()) s.failure = std::strerror(errno);
      s.toServer.clear();
    }
    return;
  }
}

}  // namespace dorvale
