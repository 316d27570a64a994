// The personality's requests as AGW frames, and the server's frames as the
// personality's reports.
#include "tnc/agw_tnc.h"

#include <algorithm>
#include <cctype>

namespace dorvale::tnc {
namespace {

// An answer to a count that has not come after this long is asked again.
constexpr Time kAnswerLost = std::chrono::seconds(5);
constexpr char kNoAnswer[] = "retry count exceeded";
// The longest a link the station ended waits for its data to be
// acknowledged before it is ended anyway.
constexpr Time kEndWait = std::chrono::minutes(5);

// Returns `text` in capitals: servers and stations differ in how they write calls.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Splits `text` at blanks and commas.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == ',') {
      if (!word.empty()) words.push_back(Upper(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(Upper(word));
  return words;
}

// True for the kinds that belong to one radio port.
bool OfAPort(char kind) {
  return kind == agw::kConnect || kind == agw::kDisconnect || kind == agw::kData ||
         kind == agw::kMonitorUnproto || kind == agw::kPortQueue || kind == agw::kConnectionQueue;
}

}  // namespace

AgwTnc::AgwTnc(Pk232& tnc, AgwTncSettings settings) : tnc_(tnc), settings_(settings) {}

void AgwTnc::Start() { Send(AgwMonitorOn()); }

void AgwTnc::Observe(const std::vector<TncEvent>& events, Time now) {
  for (const TncEvent& e : events) Observe(e, now);
  AskIfDue(now);
}

void AgwTnc::Observe(const TncEvent& e, Time now) {
  switch (e.kind) {
    case EventKind::kCommand:
      // The call this command set: later commands may have set another already.
      if (e.command.name == "MYCALL" && !e.command.argument.empty())
        Register(Words(e.command.argument).front());
      return;
    case EventKind::kConnectRequested: return Connect(e);
    case EventKind::kDisconnected:
      if (e.byStation) Disconnect(Upper(e.text), now);
      return;
    case EventKind::kStationLine: return SendText(e.text + "\r");
    case EventKind::kStationData:
      packed_ += e.text;
      lastData_ = now;
      while (packed_.size() >= settings_.packetLength) {
        SendFrame(std::string_view(packed_).substr(0, settings_.packetLength));
        packed_.erase(0, settings_.packetLength);
      }
      return;
    case EventKind::kModeChanged: return Flush();
    default: return;
  }
}

void AgwTnc::FromServer(std::string_view bytes) {
  decoder_.Feed(bytes);
  while (std::optional<AgwFrame> frame = decoder_.Next()) Take(*frame);
}

void AgwTnc::Advance(Time now) {
  if (!packed_.empty() && StationMayWrite() && now - lastData_ >= settings_.packetTime) Flush();
  if (ending_ && now >= endBy_) End();
  AskIfDue(now);
}

// Asks for the count while the station waits: at once when it begins to,
// then every queuePoll, so that an answer that says "still full" is no
// reason to ask again straight away.
void AgwTnc::AskIfDue(Time now) {
  if (!Counting()) return;
  if (now - lastAsk_ >= (asked_ ? kAnswerLost : settings_.queuePoll)) Ask(now);
}

Time AgwTnc::NextDeadline() const {
  Time next = !packed_.empty() && StationMayWrite() ? lastData_ + settings_.packetTime : kNever;
  if (ending_) next = std::min(next, endBy_);
  if (Counting()) next = std::min(next, lastAsk_ + (asked_ ? kAnswerLost : settings_.queuePoll));
  return next;
}

// True while the server's count is wanted: the station waits for room, or
// a link it ended waits for its data to go.
bool AgwTnc::Counting() const { return !StationMayWrite() || ending_; }

std::string AgwTnc::TakeToServer() {
  std::string out;
  out.swap(toServer_);
  return out;
}

// Acts on one frame from the server.
void AgwTnc::Take(const AgwFrame& frame) {
  if (OfAPort(frame.kind) && frame.port != settings_.radioPort) return;
  switch (frame.kind) {
    case agw::kRegister:
      if (!AgwRegistered(frame) && Upper(frame.callFrom) == registered_) {
        tnc_.Report("*** the AGW server refused MYCALL " + registered_);
        registered_.clear();
      }
      return;
    case agw::kConnect:
    case agw::kDisconnect: return LinkReport(frame);
    case agw::kData:
      if (!link_.empty() && !ending_ && Upper(frame.callFrom) == link_ && Upper(frame.callTo) == linkOwn_)
        tnc_.RemoteData(frame.data);
      return;
    case agw::kMonitorUnproto: return Heard(frame);
    case agw::kPortQueue:
    case agw::kConnectionQueue: return Count(frame);
    default: return;
  }
}

// Turns the server's word on a link into the PK-232's.
void AgwTnc::LinkReport(const AgwFrame& frame) {
  std::string other = Upper(frame.callFrom), ours = Upper(frame.callTo);
  if (other.empty() || ours.empty()) return;  // a report about nobody
  bool current = !link_.empty() && other == link_ && ours == linkOwn_;
  switch (ClassifyLinkReport(frame)) {
    case AgwLinkEvent::kConnected:
    case AgwLinkEvent::kConnectedBy:
      if (current) return;  // told twice; ending it would end the link itself
      if (other == pending_ && ours == pendingFrom_ &&
          ClassifyLinkReport(frame) == AgwLinkEvent::kConnected) {
        NewLink(other, ours);
        pending_.clear();
        tnc_.RemoteConnect(other);
        return;
      }
      if (ClassifyLinkReport(frame) == AgwLinkEvent::kConnected || !link_.empty() || !pending_.empty() ||
          !tnc_.RemoteConnect(other))
        return Refuse(other, ours);
      return NewLink(other, ours);
    case AgwLinkEvent::kDisconnected:
    case AgwLinkEvent::kRetryOut: {
      bool retryOut = ClassifyLinkReport(frame) == AgwLinkEvent::kRetryOut;
      if (current) {
        closing_.erase({other, ours});
        bool heard = ending_;  // the station ended it and heard so already
        ending_ = false;
        NewLink("", "");
        if (heard) return;
        if (retryOut) tnc_.Report(std::string("*** ") + kNoAnswer);
        tnc_.RemoteDisconnect();
      } else if (closing_.erase({other, ours}) > 0) {
        return;
      } else if (other == pending_ && ours == pendingFrom_) {
        pending_.clear();
        tnc_.ConnectFailed(retryOut ? kNoAnswer : other + " busy");
      }
      return;
    }
    case AgwLinkEvent::kOther: return;
  }
}

// Shows a monitored UI frame. The server's text is its own header line, the
// frame's text, and a CR of its own; the path is in the header
// (" 1:Fm W1AW To BEACON Via WIDE1-1* <UI ...>").
void AgwTnc::Heard(const AgwFrame& frame) {
  std::string_view text = AgwText(frame);
  std::size_t cr = text.find('\r');
  std::string_view header = text.substr(0, cr);
  std::string_view info = cr == std::string_view::npos ? std::string_view() : text.substr(cr + 1);
  if (!info.empty() && info.back() == '\r') info.remove_suffix(1);
  std::vector<std::string> via;
  if (std::size_t at = header.find(" Via "); at != std::string_view::npos) {
    std::string_view path = header.substr(at + 5);
    via = Words(path.substr(0, path.find(" <")));
  }
  tnc_.Monitored(Upper(frame.callFrom), Upper(frame.callTo), via, info);
}

// Takes the answer to a count: what the server held when it was asked, and
// what we sent since.
void AgwTnc::Count(const AgwFrame& frame) {
  std::optional<std::uint32_t> count = AgwCount(frame);
  bool ours = frame.kind == agw::kPortQueue
                  ? link_.empty()
                  : Upper(frame.callFrom) == linkOwn_ && Upper(frame.callTo) == link_;
  if (!asked_) return;
  asked_ = false;
  if (!count || !ours) return;
  waiting_ = *count + static_cast<std::uint32_t>(sent_ - sentAtAsk_);
  if (ending_ && waiting_ == 0) End();
}

// Has the server route `call`'s links to us.
void AgwTnc::Register(const std::string& call) {
  if (call.empty() || call == registered_) return;
  if (!registered_.empty()) Send(AgwUnregister(registered_));
  Send(AgwRegister(call));
  registered_ = call;
}

// Asks the server for the link the station's CONNECT wants.
void AgwTnc::Connect(const TncEvent& e) {
  std::vector<std::string> words = Words(e.command.argument);
  std::vector<std::string> via;
  if (words.size() > 2 && (words[1] == "VIA" || words[1] == "V")) via.assign(words.begin() + 2, words.end());
  std::string from = tnc_.myCall();
  Register(from);
  pending_ = Upper(e.text);
  pendingFrom_ = from;
  if (via.empty())
    Send(AgwConnect(settings_.radioPort, from, pending_));
  else
    Send(AgwConnectVia(settings_.radioPort, from, pending_, via));
}

// Gives up the connect, or ends the link, the station no longer wants. A
// server may throw away what it has not sent when told to end a link, so
// the link ends only once the server holds none of its frames (or after
// kEndWait); meanwhile the station has heard it ended, and what the other
// station still sends is dropped.
void AgwTnc::Disconnect(const std::string& call, Time now) {
  if (call == pending_) {
    Send(AgwDisconnect(settings_.radioPort, pendingFrom_, pending_));
    closing_.insert({pending_, pendingFrom_});
    pending_.clear();
  } else if (call == link_ && !ending_) {
    Flush();
    ending_ = true;
    endBy_ = now + kEndWait;
    if (!asked_) Ask(now);
  }
}

// Ends the link the station ended, now.
void AgwTnc::End() {
  Send(AgwDisconnect(settings_.radioPort, linkOwn_, link_));
  closing_.insert({link_, linkOwn_});
  ending_ = false;
  NewLink("", "");
}

// Ends a link the PK-232 cannot take.
void AgwTnc::Refuse(const std::string& other, const std::string& ours) {
  Send(AgwDisconnect(settings_.radioPort, ours, other));
  closing_.insert({other, ours});
}

void AgwTnc::SendText(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); at += settings_.packetLength)
    SendFrame(text.substr(at, settings_.packetLength));
}

// Sends one frame of data to the link, or to the UNPROTO call with none.
void AgwTnc::SendFrame(std::string_view data) {
  if (!link_.empty() && !ending_)
    Send(AgwData(settings_.radioPort, linkOwn_, link_, data));
  else
    Send(AgwUnproto(settings_.radioPort, tnc_.myCall(), tnc_.unproto(), data));
  ++sent_;
  ++waiting_;
}

// Sends the transparent bytes gathered so far.
void AgwTnc::Flush() {
  if (packed_.empty()) return;
  SendText(packed_);
  packed_.clear();
}

// Asks how many of our frames the server holds.
void AgwTnc::Ask(Time now) {
  if (link_.empty())
    Send(AgwPortQueueQuery(settings_.radioPort));
  else
    Send(AgwConnectionQueueQuery(settings_.radioPort, linkOwn_, link_));
  asked_ = true;
  sentAtAsk_ = sent_;
  lastAsk_ = now;
}

// Follows the link to `other` (none when ""): the server's queue for the
// last one is no longer ours to wait for.
void AgwTnc::NewLink(const std::string& other, const std::string& ours) {
  link_ = other;
  linkOwn_ = ours;
  waiting_ = 0;
  asked_ = false;
}

}  // namespace dorvale::tnc
