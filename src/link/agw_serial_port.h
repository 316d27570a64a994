// The serial port to a soundcard TNC's AGW server (Direwolf and its kin):
// a DescriptorPort whose device is a TCP connection to the server, and
// whose bytes both ways pass through a PK-232 of our own making
// (tnc/agw_tnc.h), so that everything above the port finds the PK-232 it
// expects. What the station writes goes to the personality; what the
// personality says to the station fills the receive buffer.
//
// Choices made here:
// * The connection is made and kept as for tcp: (link/tcp_connect.h): OPn
//   bounds it, a close keeps it standing for the next open, and with it the
//   TNC it drives, its mode and its link, as a PK-232 stays powered while
//   the program closes its port. An open of another place, or of another
//   radio port, or a connection found lost, starts afresh: a new
//   connection, a TNC in autobaud.
// * Writes are paced as a device's are by Clear To Send: while the server
//   holds too many of our frames (AgwTnc's flow control) a write sleeps
//   through the clock, and one that moves nothing for CSn (10 s with CS0)
//   is 24 "Device timeout". A write hands the TNC a line at a time, and at
//   most kWriteChunk bytes, so that one long write cannot fill the server's
//   queue past the bound.
// * The TNC's timers (the escape's guard time, a partial frame of
//   transparent data, asking the server's count again) run on a timer
//   descriptor the clock polls, so they act while the program sleeps.
// * What the server sends is read as it comes, whether or not the station
//   reads, so that its answers reach a write that waits for them; what the
//   personality says to the station waits here for room in the receive
//   buffer, up to kMaxHeld bytes, and then the server is read no further.
// * The server going away, or sending what no AGW server sends, is 57
//   "Device I/O error" once what had arrived has been handed out; no
//   server at the address is 68 "Device unavailable" with the reason.
#pragma once

#include <memory>
#include <string>

#include "base/clock.h"
#include "base/scope_guard.h"
#include "link/descriptor_port.h"
#include "link/port_spec.h"
#include "link/tcp_connect.h"
#include "tnc/agw_tnc.h"
#include "tnc/pk232.h"

namespace dorvale {

class AgwSerialPort : public DescriptorPort {
 public:
  // The most a write hands the TNC at once.
  static constexpr std::size_t kWriteChunk = 256;
  // The most the TNC's words for the station wait here.
  static constexpr std::size_t kMaxHeld = std::size_t{1} << 20;

  explicit AgwSerialPort(Clock& clock, Resolver resolver = LookUpHost,
                         MonoTime writeStallLimit = kWriteStallLimit);
  ~AgwSerialPort() override;

  const PortSpec& Settings() const { return settings_; }
  // True while a closed port keeps its connection (and its TNC) for the next open.
  bool KeepsConnection() const { return standing_.Holds(); }

  bool Ready() override;
  // What a read hands over is what the frames decoded so far carried; the
  // socket may hold more.
  bool Emptied() const override { return false; }

 protected:
  void DoOpen(std::string_view text) override;
  void DoClose() override;
  void DoWaitUntilSent() override;
  MonoTime WriteStallLimit() const override;
  bool NothingReadIsTheEnd() const override { return true; }
  bool OutputOutlivesClose() const override { return true; }
  ssize_t WriteSome(const char* bytes, std::size_t size) override;
  ssize_t ReadSome(const iovec* parts, int count) override;
  bool SleepUntilRoom(MonoTime deadline) override;
  std::size_t UnreadInKernel() const override { return 0; }
  void ReleaseDescriptor(UniqueFd fd, bool failed) override;
  void BeforeRelease() override;

 private:
  struct Session;
  class Timer;
  class Room;

  void Pump();
  void TakeFromServer();
  void RunTimers();
  void Settle();
  void SendToServer();
  bool MayWrite() const;

  Clock& clock_;
  Resolver resolver_;
  PortSpec settings_;
  StandingConnection standing_;
  std::unique_ptr<Session> session_;  // the TNC of the connection that stands
  std::unique_ptr<Timer> timer_;
};

}  // namespace dorvale
