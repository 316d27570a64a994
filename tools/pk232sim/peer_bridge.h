// The radio link between two TNCs, one in each of two linked simulators.
//
// The bridge stands between our TNC and the frames to and from the peer.
// The link is made between the two TNCs' own calls: a request names the
// call it wants, and only a TNC of that call, with no link and no request
// of its own, answers it. Once it is made, what our station sends in
// converse mode reaches the other station as the remote's lines, what it
// sends in transparent mode as the remote's bytes, and the other way round;
// the transparent-mode escape never leaves its TNC. A disconnect, from
// either station or a script, ends it on both sides, and so does the loss
// of the peer link.
//
// Requests are answered later, so the bridge remembers who asked: our
// station (its CONNECT) or our script or console (a remote connect). It
// follows the link through the TNC's events, in order, so a line sent just
// before a disconnect still goes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pk232sim/peer_frames.h"
#include "pk232sim/tnc.h"

namespace pk232sim {

class PeerBridge {
 public:
  PeerBridge(Tnc& tnc, std::function<void(const Frame&)> send) : tnc_(tnc), send_(std::move(send)) {}

  // The peer link is up or lost.
  void Up() { up_ = true; }
  void Down();
  // Acts on a frame from the peer.
  void Received(const Frame& frame);
  // Passes on what our station did.
  void Observe(const std::vector<TncEvent>& events);

  // The remote station `call` (the peer's TNC) connects, for a script or
  // the console; kRefused with `why`.
  LinkAnswer Connect(const std::string& call, std::string* why);
  // The remote ends the link; false when there is none.
  bool Disconnect();
  bool up() const { return up_; }

 private:
  enum class Asker { kNone, kStation, kRemote };

  void Answer(const std::string& payload);
  void Accepted();
  void Observe(const TncEvent& event);
  void Ask(Asker asker, const std::string& call);
  void Send(FrameType type, std::string payload = "") { send_({type, std::move(payload)}); }

  Tnc& tnc_;
  std::function<void(const Frame&)> send_;
  bool up_ = false;
  bool linked_ = false;  // as far as the events seen so far tell
  Asker asker_ = Asker::kNone;
  std::string asked_;  // the call our pending request is for
};

}  // namespace pk232sim
