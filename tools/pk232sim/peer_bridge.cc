// Carrying connects, disconnects and data between a TNC and its peer.
#include "pk232sim/peer_bridge.h"

#include <strings.h>

#include <utility>

namespace pk232sim {
namespace {

// What a TNC says when no station of the call answers.
const char kNoAnswer[] = "retry count exceeded";

// True when two call signs are the same, case aside.
bool SameCall(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

void PeerBridge::Down() {
  up_ = false;
  if (asker_ != Asker::kNone) {
    asker_ = Asker::kNone;
    tnc_.ConnectFailed(kNoAnswer);
  }
  tnc_.RemoteDisconnect();
}

void PeerBridge::Received(const Frame& frame) {
  switch (frame.type) {
    case FrameType::kConnect: return Answer(frame.payload);
    case FrameType::kAccept: return Accepted();
    case FrameType::kRefuse:
      if (asker_ == Asker::kNone) return;
      asker_ = Asker::kNone;
      return tnc_.ConnectFailed(frame.payload);
    case FrameType::kDisconnect: tnc_.RemoteDisconnect(); return;
    case FrameType::kLine:
      if (tnc_.connected()) tnc_.RemoteLine(frame.payload);
      return;
    case FrameType::kBytes:
      if (tnc_.connected()) tnc_.RemoteBytes(frame.payload);
      return;
    case FrameType::kHello: return;
  }
}

// Answers the peer's request "FROM TO" as a TNC of our call would.
void PeerBridge::Answer(const std::string& payload) {
  std::size_t blank = payload.find(' ');
  std::string from = payload.substr(0, blank);
  std::string to = blank == std::string::npos ? "" : payload.substr(blank + 1);
  if (from.empty() || !SameCall(to, tnc_.myCall())) return Send(FrameType::kRefuse, kNoAnswer);
  // Our station's request may not have reached the bridge yet.
  if (tnc_.connected() || asker_ != Asker::kNone || !tnc_.requestedCall().empty())
    return Send(FrameType::kRefuse, tnc_.myCall() + " busy");
  tnc_.RemoteConnect(from);
  Send(FrameType::kAccept, tnc_.myCall());
}

// Brings up the link our request asked for. A request given up meanwhile
// was followed by our disconnect, which ends the link on the other side, so
// a late answer to it needs nothing more.
void PeerBridge::Accepted() {
  if (std::exchange(asker_, Asker::kNone) != Asker::kNone) tnc_.RemoteConnect(asked_);
}

void PeerBridge::Observe(const std::vector<TncEvent>& events) {
  for (const TncEvent& e : events) Observe(e);
}

// Passes on one thing our station did.
void PeerBridge::Observe(const TncEvent& e) {
  switch (e.kind) {
    case EventKind::kConnected: linked_ = true; return;
    case EventKind::kDisconnected:
      linked_ = false;
      if (!e.byStation) return;
      if (asker_ == Asker::kStation) asker_ = Asker::kNone;
      return Send(FrameType::kDisconnect);
    case EventKind::kConnectRequested:
      if (!up_ || asker_ != Asker::kNone) return tnc_.ConnectFailed(kNoAnswer);
      return Ask(Asker::kStation, e.text);
    case EventKind::kStationLine:
      if (linked_) Send(FrameType::kLine, e.text);
      return;
    case EventKind::kStationData:
      if (linked_) Send(FrameType::kBytes, e.text);
      return;
    default: return;
  }
}

LinkAnswer PeerBridge::Connect(const std::string& call, std::string* why) {
  if (!up_)
    *why = "the peer simulator is not linked";
  else if (tnc_.connected())
    *why = "already connected to " + tnc_.remoteCall();
  else if (asker_ != Asker::kNone || !tnc_.requestedCall().empty())
    *why = "a connect is already under way";
  if (!why->empty()) return LinkAnswer::kRefused;
  Ask(Asker::kRemote, call);
  return LinkAnswer::kPending;
}

bool PeerBridge::Disconnect() {
  if (!tnc_.RemoteDisconnect()) return false;
  Send(FrameType::kDisconnect);
  return true;
}

// Sends our request for a link with `call`.
void PeerBridge::Ask(Asker asker, const std::string& call) {
  asker_ = asker;
  asked_ = call;
  Send(FrameType::kConnect, tnc_.myCall() + " " + call);
}

}  // namespace pk232sim
