// A bare AGW client for tests and benchmarks: frames out, frames in, and
// waits for the frame a test expects, each bounded by a timeout.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/scope_guard.h"
#include "tnc/agw_frame.h"

namespace dorvale::testing {

class AgwClient {
 public:
  // Talks over a connected socket (DirewolfPair::Connect, or a loopback
  // connection to a fake server).
  explicit AgwClient(UniqueFd socket);
  // Connects to 127.0.0.1:`port`.
  explicit AgwClient(int port);

  bool connected() const { return static_cast<bool>(fd_); }
  // Sends one frame whole; false when the connection failed.
  bool Send(const tnc::AgwFrame& frame);
  // Waits up to `seconds` for a frame that satisfies `ok`, taking it and
  // every frame before it off the queue. nullopt on a timeout or when the
  // server closed the connection (closed() then says so).
  std::optional<tnc::AgwFrame> WaitFor(const std::function<bool(const tnc::AgwFrame&)>& ok, double seconds);
  std::optional<tnc::AgwFrame> WaitKind(char kind, double seconds) {
    return WaitFor([kind](const tnc::AgwFrame& f) { return f.kind == kind; }, seconds);
  }
  // Reads what has come, waiting at most `seconds` for the first bytes.
  void Poll(double seconds);
  // Frames received and not yet taken by a wait.
  std::vector<tnc::AgwFrame>& queue() { return queue_; }
  // Every frame received so far, taken or not.
  const std::vector<tnc::AgwFrame>& all() const { return all_; }
  bool closed() const { return closed_; }
  int fd() const { return fd_.Get(); }

 private:
  UniqueFd fd_;
  tnc::AgwDecoder decoder_;
  std::vector<tnc::AgwFrame> queue_;
  std::vector<tnc::AgwFrame> all_;
  bool closed_ = false;
};

// A fake AGW server on loopback: it takes one client at a time and lets the
// test read the client's frames and answer them.
class FakeAgwServer {
 public:
  FakeAgwServer();
  int port() const { return port_; }
  // Waits up to `seconds` for a client; false when none came.
  bool Accept(double seconds = 10);
  // The accepted client's side, as an AgwClient of our own: its frames
  // come in, ours go out.
  AgwClient& client() { return *client_; }
  // Drops the client's connection, as a server that goes away.
  void Drop() { client_.reset(); }

 private:
  UniqueFd listener_;
  int port_ = 0;
  std::optional<AgwClient> client_;
};

}  // namespace dorvale::testing
