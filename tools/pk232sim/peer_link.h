// The connection to the other simulator of a linked pair.
//
// One side listens (--peer-listen), the other connects (--peer) and keeps
// trying every quarter of a second until the listener is there, and again
// whenever the connection is lost, so the two may be started in any order
// and one may be restarted. The listener takes one peer at a time. Both
// sides open with a hello; the link counts as up once the other's hello
// has come, and anything else first drops the connection.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pk232sim/net.h"
#include "pk232sim/output_queue.h"
#include "pk232sim/peer_frames.h"
#include "pk232sim/tnc.h"

struct pollfd;

namespace pk232sim {

struct PeerHooks {
  std::function<void()> up;                    // the hellos were exchanged
  std::function<void()> down;                  // a link that was up is lost
  std::function<void(const Frame&)> received;  // a frame after the hello
  std::function<void(const std::string&)> note;
};

class PeerLink {
 public:
  explicit PeerLink(PeerHooks hooks) : hooks_(std::move(hooks)) {}

  // Listens for the peer on `at` (port 0: any free port).
  bool Listen(const Endpoint& at, std::string* error);
  // Connects to the peer at `to` from `now` on, again after every loss.
  void Connect(const Endpoint& to, Time now);
  // The listener's address and port really bound.
  const Endpoint& bound() const { return where_; }
  bool up() const { return ready_; }

  // Adds the descriptors to sleep on.
  void Watch(std::vector<pollfd>& fds) const;
  // When the next connection attempt is due, or kNever.
  Time NextDeadline() const;
  // Accepts, connects and reads what can be done now.
  void Service(Time now);
  // Writes what the connection takes now.
  void Flush(Time now);
  // True when nothing waits to be written.
  bool Drained() const { return out_.Empty(); }
  // Sends a frame when the link is up; otherwise it is dropped.
  void Send(const Frame& frame);

 private:
  void Accept();
  void Attempt(Time now);
  bool Connecting(Time now);
  void ReadFrames();
  void Take(const Frame& frame);
  void Drop(const std::string& why, Time now);
  void Opened();

  PeerHooks hooks_;
  Endpoint where_;
  bool connector_ = false;
  UniqueFd listener_;
  UniqueFd conn_;
  bool connecting_ = false;  // conn_ is still making its connection
  bool ready_ = false;       // the peer's hello has come
  bool waitingNoted_ = false;
  Time retryAt_ = kNever;
  FrameReader reader_;
  OutputQueue out_;
};

}  // namespace pk232sim
