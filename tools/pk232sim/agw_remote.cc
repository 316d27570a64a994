// The remote stations on a real AGW server: registering, linking, data
// with flow control, beacons, and the server's reports turned into events.
#include "pk232sim/agw_remote.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace pk232sim {
namespace {

using dorvale::tnc::AgwFrame;
using dorvale::tnc::AgwLinkEvent;
namespace agw = dorvale::tnc::agw;

// Frames left with the server, sent or not yet acknowledged, before more
// wait here: two windows of a 2.2 link, so the air never waits for us.
constexpr std::uint32_t kMostUnsent = 16;
constexpr int kOpenMs = 5000;
constexpr std::size_t kReadChunk = 65536;
// The destination of beacons, as a TNC's UNPROTO path names it.
constexpr const char* kBeaconTo = "BEACON";

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The text of a server's report, without its line end.
std::string ReportText(const AgwFrame& frame) {
  std::string text(dorvale::tnc::AgwText(frame));
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

}  // namespace

std::optional<AgwEndpoint> ParseAgwEndpoint(std::string_view text, std::string* error) {
  AgwEndpoint out;
  // The radio port is a third field after the host's (bracketed) port.
  std::size_t hostEnd = text.empty() || text.front() != '[' ? 0 : text.find(']');
  std::size_t first = text.find(':', hostEnd == std::string_view::npos ? 0 : hostEnd);
  std::size_t last = text.rfind(':');
  if (first != std::string_view::npos && last != first) {
    std::string_view radio = text.substr(last + 1);
    if (radio.empty() || radio.size() > 3 ||
        radio.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(radio)) < 1 || std::stoi(std::string(radio)) > 255) {
      *error = "expected HOST:PORT[:RADIOPORT] (radio port 1 to 255)";
      return std::nullopt;
    }
    out.radioPort = std::stoi(std::string(radio));
    text = text.substr(0, last);
  }
  std::optional<Endpoint> server = ParseEndpoint(text, false, error);
  if (!server) return std::nullopt;
  out.server = *server;
  return out;
}

AgwRemote::AgwRemote(const AgwEndpoint& where, std::string station, std::string ownCall,
                     std::function<void(const std::string&)> note)
    : where_(where),
      station_(Upper(station)),
      ownCall_(Upper(ownCall)),
      note_(std::move(note)),
      port_(static_cast<std::uint8_t>(where.radioPort - 1)) {}

bool AgwRemote::Open(std::string* error) {
  UniqueFd fd = StartConnect(where_.server, error);
  if (!fd) return false;
  pollfd p{fd.Get(), POLLOUT, 0};
  int ready = poll(&p, 1, kOpenMs);
  int err = ready > 0 ? ConnectError(fd.Get()) : ETIMEDOUT;
  if (err != 0) {
    *error = "no AGW server at " + where_.server.Describe() + ": " + std::strerror(err);
    return false;
  }
  conn_ = std::move(fd);
  Register(ownCall_);
  return true;
}

std::string AgwRemote::Where() const {
  return "remote stations on the AGW server at " + where_.server.Describe() + ", radio port " +
         std::to_string(where_.radioPort) + ", as " + ownCall_ + "; the station is " + station_;
}

void AgwRemote::Watch(std::vector<pollfd>& fds) const {
  fds.push_back({conn_.Get(), static_cast<short>(POLLIN | (out_.Empty() ? 0 : POLLOUT)), 0});
}

Time AgwRemote::NextDeadline() const {
  if (state_ != State::kLinked || asked_ || !Waiting()) return kNever;
  return askedAt_ + kAskEvery;
}

bool AgwRemote::Service(Time now, std::string* error) {
  if (!conn_) return false;
  char buf[kReadChunk];
  ssize_t n = recv(conn_.Get(), buf, sizeof buf, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    *error = "the AGW server at " + where_.server.Describe() + " closed the connection" +
             (n < 0 ? std::string(": ") + std::strerror(errno) : "");
    conn_.Reset();
    return false;
  }
  if (n > 0) decoder_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
  while (std::optional<AgwFrame> frame = decoder_.Next()) Take(*frame);
  if (decoder_.failed()) {
    *error = "the AGW server at " + where_.server.Describe() + " sent garbage: " + decoder_.error();
    conn_.Reset();
    return false;
  }
  Pump(now);
  return true;
}

bool AgwRemote::Flush(Time now, std::string* error) {
  if (!conn_) return false;
  Pump(now);
  if (int failure = out_.WriteTo(conn_.Get(), OutputQueue::Kind::kSocket, [](std::string_view) {})) {
    *error = "writing to the AGW server failed: " + std::string(std::strerror(failure));
    conn_.Reset();
    return false;
  }
  return true;
}

bool AgwRemote::Drained() const {
  return out_.Empty() && state_ != State::kDisconnecting && !(linked() && Waiting());
}

std::vector<TncEvent> AgwRemote::TakeEvents() {
  std::vector<TncEvent> out;
  out.swap(events_);
  return out;
}

LinkAnswer AgwRemote::Connect(const std::string& call, const std::string& station, std::string* why) {
  if (state_ != State::kIdle) {
    *why =
        "already " + std::string(state_ == State::kConnecting ? "connecting" : "connected") + " to " + peer_;
    return LinkAnswer::kRefused;
  }
  us_ = Upper(call);
  peer_ = station.empty() ? station_ : Upper(station);
  Register(us_);
  Send(dorvale::tnc::AgwConnect(port_, us_, peer_));
  state_ = State::kConnecting;
  return LinkAnswer::kPending;
}

bool AgwRemote::Disconnect() {
  if (state_ == State::kIdle || state_ == State::kDisconnecting) return false;
  if (state_ == State::kConnecting) {
    Send(dorvale::tnc::AgwDisconnect(port_, us_, peer_));
    state_ = State::kDisconnecting;
    return true;
  }
  // The link ends once the station has had everything.
  disconnectWanted_ = true;
  return true;
}

void AgwRemote::Line(std::string_view text) { Bytes(std::string(text) + "\r"); }

void AgwRemote::Bytes(std::string_view bytes) {
  if (!linked() || disconnectWanted_) {
    note_("not connected over the air; " + std::to_string(bytes.size()) + " bytes dropped");
    return;
  }
  for (std::size_t at = 0; at < bytes.size(); at += kAgwPaclen)
    data_.emplace_back(bytes.substr(at, kAgwPaclen));
}

void AgwRemote::Beacon(std::string_view text) {
  Send(dorvale::tnc::AgwUnproto(port_, ownCall_, kBeaconTo, text));
}

void AgwRemote::Send(const AgwFrame& frame) { out_.Append(dorvale::tnc::EncodeAgwFrame(frame)); }

// Registers a call once; the server's answer comes as an 'X' frame.
void AgwRemote::Register(const std::string& call) {
  if (!registered_.insert(call).second) return;
  Send(dorvale::tnc::AgwRegister(call));
}

// Acts on one frame from the server.
void AgwRemote::Take(const AgwFrame& frame) {
  switch (frame.kind) {
    case agw::kRegister:
      if (dorvale::tnc::AgwRegistered(frame)) return;
      registered_.erase(frame.callFrom);
      note_("the AGW server refused the call " + frame.callFrom);
      if (state_ == State::kConnecting && Upper(frame.callFrom) == us_) {
        state_ = State::kIdle;
        Emit(EventKind::kConnectFailed, "the AGW server refused the call " + us_);
      }
      return;
    case agw::kConnect: {
      // The report names the other station first, whoever began.
      std::string other = Upper(frame.callFrom), mine = Upper(frame.callTo);
      if (state_ == State::kConnecting && other == peer_ && mine == us_) return Linked(other, mine);
      if (state_ == State::kIdle) return Linked(other, mine);
      // One link at a time, as on a TNC: a second caller is turned away.
      note_("a second link, from " + other + ", is refused");
      Send(dorvale::tnc::AgwDisconnect(port_, mine, other));
      return;
    }
    case agw::kDisconnect:
      if (state_ != State::kIdle && Upper(frame.callFrom) == peer_) Ended(frame);
      return;
    case agw::kData:
      if (linked() && Upper(frame.callFrom) == peer_) Emit(EventKind::kStationData, frame.data);
      return;
    case agw::kConnectionQueue:
      if (!asked_) return;
      asked_ = false;
      // Frames handed over after the question are not in the answer.
      held_ = dorvale::tnc::AgwCount(frame).value_or(0) + static_cast<std::uint32_t>(handed_ - handedAtAsk_);
      return;
    default: return;
  }
}

// A link is up: ours answered, or the station's.
void AgwRemote::Linked(const std::string& peer, const std::string& us) {
  state_ = State::kLinked;
  peer_ = peer;
  us_ = us;
  held_ = 0;
  handed_ = handedAtAsk_ = 0;
  asked_ = false;
  Emit(EventKind::kConnected, peer_);
}

// A link, or the attempt at one, is over.
void AgwRemote::Ended(const AgwFrame& frame) {
  bool wasConnecting = state_ == State::kConnecting;
  bool wanted = disconnectWanted_ || state_ == State::kDisconnecting;
  state_ = State::kIdle;
  disconnectWanted_ = false;
  asked_ = false;
  held_ = 0;
  if (!data_.empty()) note_("the link ended with " + std::to_string(data_.size()) + " frames unsent");
  data_.clear();
  if (wasConnecting && !wanted) return Emit(EventKind::kConnectFailed, ReportText(frame));
  Emit(EventKind::kDisconnected, peer_);
}

// Hands data to the server while it holds less than its share, asks it
// what it still holds, and ends the link once all of it went.
void AgwRemote::Pump(Time now) {
  if (state_ != State::kLinked) return;
  for (; !data_.empty() && held_ < kMostUnsent; data_.pop_front()) {
    Send(dorvale::tnc::AgwData(port_, us_, peer_, data_.front()));
    ++handed_;
    ++held_;
  }
  if (disconnectWanted_ && data_.empty() && held_ == 0 && !asked_) {
    Send(dorvale::tnc::AgwDisconnect(port_, us_, peer_));
    state_ = State::kDisconnecting;
    disconnectWanted_ = false;
    return;
  }
  if (!Waiting() || asked_ || now < askedAt_ + kAskEvery) return;
  Send(dorvale::tnc::AgwConnectionQueueQuery(port_, us_, peer_));
  asked_ = true;
  askedAt_ = now;
  handedAtAsk_ = handed_;
}

// True while data or a disconnect waits, or the server still holds frames.
bool AgwRemote::Waiting() const { return !data_.empty() || held_ > 0 || asked_ || disconnectWanted_; }

void AgwRemote::Emit(EventKind kind, std::string text) {
  TncEvent e;
  e.kind = kind;
  e.text = std::move(text);
  events_.push_back(std::move(e));
}

}  // namespace pk232sim
