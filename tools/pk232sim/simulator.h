// The running simulator: the TNC state machine wired to the station's
// links (a pty, a TCP port, or both), the script, the console, the
// transcript and, when linked, the peer simulator. As a bridge (--agw) its
// TNC's radio is a real AGW server. With --agw-remote there is no TNC for
// a station: the script's remote stations go on the air through a real AGW
// server instead, to a station on another TNC.
//
// Everything happens in one poll() loop over the links' descriptors, a
// pipe the signal handler writes to, and (in interactive mode) stdin; its
// timeout is the earliest timer of the TNC, the script, the device (a
// hangup or stall that ends by itself) and the peer link's next attempt.
// Each pass takes in what arrived, lets the TNC and the script act, and
// writes what the links will take now; the rest stays queued for the next.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "pk232sim/agw_link.h"
#include "pk232sim/agw_remote.h"
#include "pk232sim/console.h"
#include "pk232sim/options.h"
#include "pk232sim/peer_bridge.h"
#include "pk232sim/peer_link.h"
#include "pk232sim/script.h"
#include "pk232sim/script_runner.h"
#include "pk232sim/station_link.h"
#include "pk232sim/tnc.h"
#include "pk232sim/transcript.h"
#include "tnc/agw_tnc.h"

namespace pk232sim {

// Exit codes of pk232sim.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitScriptFailed = 3;

class Simulator {
 public:
  // `script` is empty when no script was given.
  Simulator(const Options& options, std::vector<ScriptCommand> script, bool haveScript);
  ~Simulator();

  // Runs until told to stop; returns the exit code.
  int Run();

 private:
  bool Start();
  bool OpenTcp(std::string* error);
  bool OpenPeer(std::string* error);
  bool OpenPty(std::string* error);
  bool OpenAgw(std::string* error);
  bool OpenBridge(std::string* error);
  bool StationReading() const;
  void FeedStation(Time now);
  void ReadBridge();
  void Step(Time now);
  void Sleep(Time now);
  Time NextDeadline(Time now) const;
  void ReadStation(Time now);
  void ReadConsole();
  void ExecuteConsole(const ConsoleCommand& cmd);
  LinkAnswer RemoteConnect(const std::string& call, const std::string& station, std::string* why);
  bool RemoteDisconnect();
  void RemoteLine(const std::string& text);
  void RemoteBytes(const std::string& bytes);
  void RemoteBeacon(const std::string& text);
  std::string Device(ScriptOp op, double seconds);
  std::string Hangup(double seconds);
  std::string Restore();
  void RunTimers(Time now);
  void Dispatch();
  void ShowEvent(const TncEvent& event);
  void Deliver(Time now);
  void CheckScript();
  void StopSoon(int code);
  bool StopNow(Time now);
  Time Now() const;
  void Note(const std::string& message);
  void Fail(const std::string& message);

  Options options_;
  bool interactive_ = false;
  bool verbose_ = false;
  std::chrono::steady_clock::time_point start_;

  Tnc tnc_;
  std::vector<std::unique_ptr<StationLink>> links_;
  std::unique_ptr<PeerLink> peer_;
  std::unique_ptr<PeerBridge> bridge_;
  std::unique_ptr<AgwLink> agwLink_;              // the bridge's AGW server
  std::unique_ptr<dorvale::tnc::AgwTnc> agwTnc_;  // and the TNC's side of it
  std::string stationIn_;                         // station bytes the AGW server has no room for yet
  std::unique_ptr<AgwRemote> agw_;                // the remotes on a real AGW server
  std::vector<std::string> portFiles_;            // written by us, removed at the end
  TranscriptWriter transcript_;
  std::unique_ptr<ScriptRunner> runner_;
  StationPrinter printer_;
  std::string consoleIn_;
  bool consoleOpen_ = false;

  bool hungUp_ = false;
  Time restoreAt_ = kNever;
  bool stalled_ = false;
  Time resumeAt_ = kNever;

  bool stopping_ = false;
  Time stopBy_ = kNever;
  bool signalled_ = false;
  int exitCode_ = kExitOk;
};

}  // namespace pk232sim
