// The remote stations played over a real AGW server (--agw-remote): a
// script's caller goes on the air through a soundcard TNC such as Direwolf
// and reaches a station on another TNC.
//
// A connect registers the caller's call with the server and asks for a
// link to the station; the server's report of the link (made, or given up
// after its retries) comes back later as a kConnected or kConnectFailed
// event, as a linked peer's answer does. The call given at start
// (--agw-call) is registered at once, so that the station may connect to
// it too; beacons go out from it as UI frames.
//
// On a link, each line the remote sends is one data frame (with CR, as a
// TNC in converse mode sends it) and bytes go in frames of at most PACLEN;
// they wait here while the server holds a window's worth unsent (asked
// with 'Y'), so that a long file never piles up in the TNC. A disconnect
// waits until everything sent was acknowledged over the air. What the
// station sends comes back as kStationData events.
//
// Nothing here blocks: Watch() says what to sleep on, Service() reads and
// acts, Flush() writes what the socket takes now.
#pragma once

#include <poll.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pk232sim/net.h"
#include "pk232sim/output_queue.h"
#include "pk232sim/tnc.h"
#include "tnc/agw_frame.h"

namespace pk232sim {

// A connected-mode frame carries at most this many bytes, as a PK-232 with
// its default PACLEN sends them.
inline constexpr std::size_t kAgwPaclen = 128;
// How often the server is asked about its frames while it holds some.
inline constexpr Time kAskEvery = std::chrono::milliseconds(250);

struct AgwEndpoint {
  Endpoint server;
  int radioPort = 1;  // as users count them: 1 is the first
};

// Reads "HOST:PORT[:RADIOPORT]" ("[ADDRESS]:PORT[:RADIOPORT]" for IPv6);
// nullopt with `error` when it is malformed.
std::optional<AgwEndpoint> ParseAgwEndpoint(std::string_view text, std::string* error);

class AgwRemote {
 public:
  // `station` is the call connects go to unless the script names another;
  // `ownCall` is registered from the start, for beacons and for the
  // station's own connects.
  AgwRemote(const AgwEndpoint& where, std::string station, std::string ownCall,
            std::function<void(const std::string&)> note);

  // Connects to the server, waiting at most a few seconds. False with
  // `error` when nobody answers there.
  bool Open(std::string* error);
  std::string Where() const;

  void Watch(std::vector<pollfd>& fds) const;
  // When Service() must next run for a question to the server, or kNever.
  Time NextDeadline() const;
  // Reads and acts on what the server sent. False with `error` once the
  // server has gone away or sent what no AGW server sends.
  bool Service(Time now, std::string* error);
  // Hands on the data the server has room for and writes what the socket
  // takes now. False with `error` as for Service.
  bool Flush(Time now, std::string* error);
  // True when nothing waits to go out or to be acknowledged over the air.
  bool Drained() const;
  // Hands over (and forgets) what happened since the last call.
  std::vector<TncEvent> TakeEvents();

  // What the script or the console does.
  LinkAnswer Connect(const std::string& call, const std::string& station, std::string* why);
  bool Disconnect();
  void Line(std::string_view text);
  void Bytes(std::string_view bytes);
  void Beacon(std::string_view text);

  bool linked() const { return state_ == State::kLinked || state_ == State::kDisconnecting; }
  const std::string& remoteCall() const { return peer_; }

 private:
  enum class State { kIdle, kConnecting, kLinked, kDisconnecting };

  void Send(const dorvale::tnc::AgwFrame& frame);
  void Register(const std::string& call);
  void Take(const dorvale::tnc::AgwFrame& frame);
  void Linked(const std::string& peer, const std::string& us);
  void Ended(const dorvale::tnc::AgwFrame& frame);
  void Pump(Time now);
  bool Waiting() const;
  void Emit(EventKind kind, std::string text);

  AgwEndpoint where_;
  std::string station_;
  std::string ownCall_;
  std::function<void(const std::string&)> note_;
  std::uint8_t port_ = 0;

  UniqueFd conn_;
  dorvale::tnc::AgwDecoder decoder_;
  OutputQueue out_;
  std::set<std::string> registered_;
  std::vector<TncEvent> events_;

  State state_ = State::kIdle;
  std::string us_;    // our call on the link
  std::string peer_;  // the station's call on the link

  std::deque<std::string> data_;   // frames' worth of data not yet handed over
  std::uint64_t handed_ = 0;       // data frames handed to the server so far
  std::uint64_t handedAtAsk_ = 0;  // ... when the last 'Y' was asked
  std::uint32_t held_ = 0;         // frames the server holds, as far as we know
  bool asked_ = false;             // a 'Y' is on its way
  Time askedAt_ = -kAskEvery;      // when the last one was asked
  bool disconnectWanted_ = false;  // a disconnect waits for the data to go
};

}  // namespace pk232sim
