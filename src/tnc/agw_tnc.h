// A PK-232 whose radio is an AGW server: the personality's requests turned
// into AGW frames, and the server's frames into what the personality tells
// the station. No I/O of its own: the station's agw: port and the
// simulator's bridge each carry the bytes (TakeToServer, FromServer) and
// hand over the personality's events (Observe), as they would to any radio.
//
// What goes to the server:
// * MYCALL registers the call ('X', the old one given up with 'x'), and a
//   connect from a call not yet registered registers it first: a server
//   routes links and their reports by the registered call.
// * CONNECT is 'C' ('v' through digipeaters, "C W1AW VIA K1XX,K2XX"),
//   DISCONNECT 'd', once the server holds none of the link's frames (it may
//   throw away what it has not sent). The server's reports become the
//   PK-232's: a link made
//   "*** CONNECTED to CALL", a link ended "*** DISCONNECTED", a connect that
//   ran out of tries "*** retry count exceeded" (a link that broke says so
//   before its "*** DISCONNECTED"), one refused "*** CALL busy".
// * Converse lines are one 'D' frame each, with their CR, cut at PACLEN;
//   transparent bytes are packed into frames of PACLEN bytes, a partial one
//   going out once the station has been quiet for the packet time. With no
//   link up, converse lines and transparent bytes go out as UI frames ('M')
//   to the UNPROTO call, as a PK-232 sends them.
// * Flow control: the station may write while the server holds fewer than
//   maxWaiting of our frames, sent or not but not yet acknowledged; then it
//   waits (its driver sleeps, as a device holds Clear To Send down) while
//   the count is asked for again every queuePoll. The bound is Direwolf's
//   window of 32 frames and some more, so that the next window is there
//   the moment the last is acknowledged: a file goes as fast as from a
//   client that hands over all of it at once. The count is 'Y' for a link, from our call to theirs
//   whichever station began it (Direwolf 1.6 answers 'y', the port's queue,
//   with 0 while a link's frames wait), and 'y' while no link is up.
//
// What comes from the server: the link reports, the other station's data
// ('D', handed on with the PK-232's line ends), monitored UI frames ('U', in
// the PK-232's monitor format) and the answers to the queries. A connect
// from a second station while a link stands, or a link nobody asked for, is
// refused with 'd': the PK-232 serves one stream. Frames of other radio
// ports, and kinds that are none of these, are ignored.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tnc/agw_frame.h"
#include "tnc/pk232.h"

namespace dorvale::tnc {

struct AgwTncSettings {
  std::uint8_t radioPort = 0;      // the AGW radio port: 0 for the first
  std::size_t packetLength = 128;  // PACLEN: the most data in one frame
  std::uint32_t maxWaiting = 40;   // frames the server may hold before the station waits
  Time packetTime = std::chrono::milliseconds(100);
  Time queuePoll = std::chrono::milliseconds(250);
};

class AgwTnc {
 public:
  AgwTnc(Pk232& tnc, AgwTncSettings settings = {});

  // Queues what a session with the server begins with: monitoring on.
  void Start();
  // Acts on what the station did, in order: the personality's events.
  void Observe(const std::vector<TncEvent>& events, Time now);
  // Takes bytes from the server; the personality says what they mean.
  void FromServer(std::string_view bytes);
  // Runs what is due at `now`: the personality's timer, a partial frame of
  // transparent data, asking the count again.
  void Advance(Time now);
  // When Advance() must next be called, or kNever.
  Time NextDeadline() const;

  // Sends the transparent bytes gathered for a frame now, full or not.
  void SendPacked() { Flush(); }
  // Hands over (and forgets) the frames for the server.
  std::string TakeToServer();
  // True unless the server holds too many of our frames: the station's
  // writes wait meanwhile.
  bool StationMayWrite() const { return waiting_ < settings_.maxWaiting; }
  // Set when the server sent what no AGW server sends; nothing more is read.
  bool failed() const { return decoder_.failed(); }
  const std::string& error() const { return decoder_.error(); }

  // The call of the station at the other end of the link, or "".
  const std::string& link() const { return link_; }
  std::uint32_t waiting() const { return waiting_; }

 private:
  void Observe(const TncEvent& event, Time now);
  void Take(const AgwFrame& frame);
  void LinkReport(const AgwFrame& frame);
  void Heard(const AgwFrame& frame);
  void Count(const AgwFrame& frame);
  void Register(const std::string& call);
  void Connect(const TncEvent& event);
  void Disconnect(const std::string& call, Time now);
  void End();
  bool Counting() const;
  void Refuse(const std::string& other, const std::string& ours);
  void SendText(std::string_view text);
  void SendFrame(std::string_view data);
  void Flush();
  void Ask(Time now);
  void AskIfDue(Time now);
  void NewLink(const std::string& other, const std::string& ours);
  void Send(const AgwFrame& frame) { toServer_ += EncodeAgwFrame(frame); }

  Pk232& tnc_;
  AgwTncSettings settings_;
  AgwDecoder decoder_;
  std::string toServer_;

  std::string registered_;   // the call the server routes to us
  std::string pending_;      // the call our connect request waits for
  std::string pendingFrom_;  // and the call it was made from
  std::string link_;         // the other station of the link
  std::string linkOwn_;      // our call on that link
  bool ending_ = false;      // the station ended the link; it waits for its data to go
  Time endBy_{0};
  // Links we ended, as (their call, ours): their reports are old news.
  std::set<std::pair<std::string, std::string>> closing_;

  std::string packed_;  // transparent bytes not yet sent
  Time lastData_{0};    // when the station's last transparent bytes came

  std::uint32_t waiting_ = 0;    // our frames the server holds, as far as we know
  std::uint64_t sent_ = 0;       // frames sent since the start
  std::uint64_t sentAtAsk_ = 0;  // and when the last count was asked
  bool asked_ = false;           // a count is on its way
  Time lastAsk_{Time::min() / 2};
};

}  // namespace dorvale::tnc
