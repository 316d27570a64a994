// Fuzzes the agw: port: the station's side writes, reads, closes and
// reopens the port as the program does, a fake AGW server on a loopback
// socket sends what the input says (the link reports, data, monitored
// frames, counts, garbage, its own end), and time passes on the fake clock.
//
// The input is a list of steps, each a byte for its kind and the bytes it
// needs:
//   station line    one of the commands and lines the program sends
//   station bytes   a length, then that many bytes, written as they are
//   server frame    a kind, its calls and radio port, a length and data
//   time            a number of 50 ms steps the program sleeps
//   read            the station takes every byte waiting
//   reopen          the port is closed and opened again
//   server end      the server closes the connection
//
// Whatever the input, the port must only ever fail with the port's errors
// (57 once the server is gone or sent garbage, 24 for a write the server's
// queue holds up), and must send the server only what an AGW server may be
// sent: whole frames of the kinds the personality uses, data of at most
// PACLEN bytes, and only to a station the server said was linked; never
// more than the bound of frames beyond the server's last count; and, short
// of transparent mode, every connect report the station reads begins a
// line, so that the station finds the call at column 18.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/errors.h"
#include "link/agw_serial_port.h"
#include "link/serial_port.h"
#include "support/fakes.h"
#include "support/invariants.h"
#include "tnc/agw_frame.h"
#include "tnc/agw_tnc.h"

namespace dorvale::fuzz {
namespace {

using tnc::AgwFrame;
namespace agw = tnc::agw;

// The station's call, and the others on the air.
const char* const kCalls[] = {"N0CALL", "W1AW", "K1ABC", ""};
// What the program writes to its TNC.
const char* const kLines[] = {
    "*",      "ECHO OFF\r", "MY N0CALL\r", "C W1AW\r",     "C K1ABC VIA WIDE1\r", "\x03\r",
    "D\r",    "CONV\r",     "T\r",         "K\r",          "MON OFF\r",           "U BEACON\r",
    "\x13\r", "\x11\r",     "hello\r",     "\x03\x03\x03", "*** DISCONNECTED\r",  "RESTART\r",
};
// The most data frames the server may get beyond its last count: the
// port's bound, and a line of the station's that crossed it.
const std::uint32_t kMostAhead = tnc::AgwTncSettings{}.maxWaiting + 3;

// A loopback listener made once for all the runs.
struct Listener {
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 16);
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
  }
  int fd = -1;
  int port = 0;
};

// The input, read a byte at a time; 0 once it is used up.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // Bytes with no '*' among them, so that a connect report the station
  // reads is the TNC's own, never one in the data.
  std::string Bytes(std::size_t n) {
    std::string out;
    while (n-- > 0 && More()) {
      char c = static_cast<char>(Byte());
      out.push_back(c == '*' ? '+' : c);
    }
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

class Run {
 public:
  explicit Run(Listener& listener)
      : listener_(listener), port_(clock_, LookUpHost, std::chrono::seconds(5)) {}
  ~Run() {
    port_.Close();
    if (server_ >= 0) ::close(server_);
  }

  void Open() {
    Guard([&] { port_.Open("agw:127.0.0.1:" + std::to_string(listener_.port) + ":9600,N,8,1,CS5000,RB64"); });
    if (!port_.IsOpen()) return;
    // A reopen takes up the standing connection; a fresh one is waiting.
    pollfd p{listener_.fd, POLLIN, 0};
    if (::poll(&p, 1, 0) == 1) {
      // A TNC fresh from its power switch follows the old one's last bytes
      // as they stand: reports are not checked from a second one on.
      if (sessions_++ > 0) uncheckedReports_ = true;
      if (server_ >= 0) ::close(server_);
      server_ = ::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      // Each frame at once: the port must see it in the same step, on the
      // fake clock's time, not once a delayed acknowledgement lets it go.
      int on = 1;
      ::setsockopt(server_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      decoder_ = tnc::AgwDecoder();
      linked_.clear();
      ahead_ = 0;
    }
  }

  void Step(Input& in) {
    switch (in.Byte() % 8) {
      case 0:
      case 1: Write(kLines[in.Byte() % std::size(kLines)]); break;
      case 2: Write(in.Bytes(in.Byte() % 200)); break;
      case 3:
      case 4: ServerSends(in); break;
      case 5:
        Guard([&] {
          clock_.SleepUntil(clock_.Now() + std::chrono::milliseconds(50) * (1 + in.Byte() % 40), {});
        });
        break;
      case 6: Read(); break;
      case 7:
        if (in.Byte() % 4 == 0) {
          if (server_ >= 0) ::close(server_);
          server_ = -1;
        } else {
          port_.Close();
          Open();
        }
        break;
    }
    Check();
  }

 private:
  // Runs a port operation: a port error is what a port may do, and the
  // program goes on (closing the port for a failure, as the loop does).
  template <typename Op>
  void Guard(Op op) {
    try {
      op();
    } catch (const PortError& e) {
      FUZZ_CHECK(e.number() == kDeviceIoError || e.number() == kDeviceTimeout ||
                     e.number() == kBadFileNameOrNumber || e.number() == kDeviceUnavailable,
                 "port error " + std::to_string(e.number()) + ": " + e.detail());
      if (e.number() == kDeviceIoError) port_.Close();
    }
  }

  void Write(const std::string& bytes) {
    if (!port_.IsOpen()) return;
    // In transparent mode a report follows the data as it stands, as the
    // simulator's does; from a T or TRANS on, reports are not checked.
    for (char c : bytes) {
      if (c == '\r' &&
          (lastWritten_ == 'T' || lastWritten_ == 't' || lastWritten_ == 'S' || lastWritten_ == 's'))
        uncheckedReports_ = true;
      lastWritten_ = c;
    }
    Guard([&] { port_.Write(bytes); });
  }

  void Read() {
    Guard([&] {
      for (std::size_t n = port_.Waiting(); n > 0 && port_.IsOpen(); n = port_.Waiting())
        for (std::size_t i = 0; i < n; ++i) read_.push_back(port_.ReadChar());
    });
  }

  // Sends one frame (or garbage) from the server.
  void ServerSends(Input& in) {
    if (server_ < 0) return;
    std::uint8_t kind = in.Byte();
    AgwFrame f;
    f.port = in.Byte() % 8 == 0 ? 1 : 0;
    f.callFrom = kCalls[in.Byte() % std::size(kCalls)];
    f.callTo = kCalls[in.Byte() % std::size(kCalls)];
    std::string data = in.Bytes(in.Byte());
    switch (kind % 12) {
      case 0:
        f.kind = agw::kConnect, f.data = "*** CONNECTED With Station " + f.callFrom + "\r" + '\0';
        break;
      case 1: f.kind = agw::kConnect, f.data = "*** CONNECTED To Station " + f.callFrom + "\r" + '\0'; break;
      case 2:
        f.kind = agw::kDisconnect, f.data = "*** DISCONNECTED From Station " + f.callFrom + "\r" + '\0';
        break;
      case 3:
        f.kind = agw::kDisconnect, f.data = "*** DISCONNECTED RETRYOUT With " + f.callFrom + "\r" + '\0';
        break;
      case 4:
      case 5: f.kind = agw::kData, f.data = data; break;
      case 6:
        f.kind = agw::kMonitorUnproto,
        f.data = " 1:Fm " + f.callFrom + " To " + f.callTo + " <UI>\r" + data + "\r";
        break;
      case 7:
      case 8: {
        f.kind = kind % 12 == 7 ? agw::kConnectionQueue : agw::kPortQueue;
        std::uint32_t n = data.empty() ? 0 : static_cast<std::uint8_t>(data[0]) % 24;
        f.data = std::string(4, '\0');
        for (int i = 0; i < 4; ++i) f.data[i] = static_cast<char>((n >> (8 * i)) & 0xff);
        ahead_ = 0;  // the port counts from this answer (later frames on top)
        break;
      }
      case 9: f.kind = agw::kRegister, f.data = std::string(1, data.empty() ? '\1' : data[0]); break;
      case 10: f.kind = static_cast<char>(data.empty() ? 'T' : data[0]), f.data = data; break;
      default: {
        std::string garbage = data;
        if (!garbage.empty()) ::send(server_, garbage.data(), garbage.size(), MSG_NOSIGNAL);
        return;
      }
    }
    if (f.kind == agw::kConnect && f.port == 0) linked_.insert({f.callFrom, f.callTo});
    if (f.kind == agw::kDisconnect && f.port == 0) linked_.erase({f.callFrom, f.callTo});
    // A link made or ended starts the port's count afresh.
    if (f.kind == agw::kConnect || f.kind == agw::kDisconnect) ahead_ = 0;
    std::string bytes = tnc::EncodeAgwFrame(f);
    ::send(server_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  // Checks what the port sent the server, and what the station read.
  void Check() {
    char buf[65536];
    for (ssize_t n; server_ >= 0 && (n = ::recv(server_, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
      decoder_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
    FUZZ_CHECK(!decoder_.failed(), "the port sent what is no AGW frame: " + decoder_.error());
    while (std::optional<AgwFrame> f = decoder_.Next()) {
      static const std::string kKinds = "XxmCvdDMyY";
      FUZZ_CHECK(kKinds.find(f->kind) != std::string::npos, std::string("the port sent kind ") + f->kind);
      if (f->kind == agw::kDisconnect) ahead_ = 0;  // the port counts the next link afresh
      if (f->kind == agw::kData || f->kind == agw::kUnproto) {
        FUZZ_CHECK(f->data.size() <= 128, "a frame of " + std::to_string(f->data.size()) + " bytes");
        FUZZ_CHECK(++ahead_ <= kMostAhead, "more frames than the server's count allows");
      }
      if (f->kind == agw::kData)
        FUZZ_CHECK(linked_.count({f->callTo, f->callFrom}) > 0,
                   "data from " + f->callFrom + " to " + f->callTo + ", which no link reaches");
    }
    for (std::size_t at = read_.find("*** CONNECTED to "); !uncheckedReports_ && at != std::string::npos;
         at = read_.find("*** CONNECTED to ", at + 1)) {
      FUZZ_CHECK(at == 0 || read_[at - 1] == '\n',
                 "a connect report inside a line: " + Escaped(read_.substr(at < 60 ? 0 : at - 60, 100)));
    }
    if (read_.size() > 4096) read_.erase(0, read_.size() - 256);
  }

  Listener& listener_;
  testing::FakeClock clock_;
  AgwSerialPort port_;
  int server_ = -1;
  tnc::AgwDecoder decoder_;
  std::set<std::pair<std::string, std::string>> linked_;  // links the server reported, (theirs, ours)
  std::uint32_t ahead_ = 0;                               // data frames since the last count the server gave
  std::string read_;                                      // what the station read, its end
  bool uncheckedReports_ = false;
  char lastWritten_ = 0;
  int sessions_ = 0;
};

}  // namespace
}  // namespace dorvale::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvale::fuzz;
  static Listener listener;
  Input in(data, size);
  Run run(listener);
  run.Open();
  for (int steps = 0; in.More() && steps < 200; ++steps) run.Step(in);
  return 0;
}
