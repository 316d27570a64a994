// Runs a parsed script against the TNC.
//
// The runner is a program counter over the script commands plus the one
// thing it may be waiting for (a pause, bytes from the station, a command,
// the station's first byte). It does no I/O of its own: it watches the
// TNC's events (Observe), acts on the TNC as the remote station would, and
// reports through the hooks. Run() executes commands until one has to wait;
// NextDeadline() says when a pause or timeout runs out. A connect that the
// other end answers later (a linked peer, a station on the air) waits for
// the answer too, and one given seconds calls again after a failed call,
// as a caller does whose station is not yet on the air.
//
// What the station sent to the remote collects in a buffer; a wait-for that
// is satisfied drops the buffer up to the end of the match, so the next
// wait-for only sees what came after. Commands are matched the same way:
// each wait-command consumes the executed commands up to the one it found,
// so a command that came before the wait began still counts.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pk232sim/script.h"
#include "pk232sim/tnc.h"

namespace pk232sim {

struct RunnerHooks {
  // Reads a whole file; nullopt (with `error` set) when it cannot.
  std::function<std::optional<std::string>(const std::string& path, std::string* error)> readFile;
  // Tells the user something went wrong or a script note (one line).
  std::function<void(const std::string& message)> report;
  // A remote station connects, to `station` when the script names one;
  // kRefused with `why`. When the answer is kPending the script waits for
  // the link (a kConnected or kConnectFailed event), at most
  // `connectSeconds`. By default the link is made with the TNC at once.
  std::function<LinkAnswer(const std::string& call, const std::string& station, std::string* why)> connect;
  double connectSeconds = 10;  // a linked peer answers within milliseconds
  // The remote ends the link; false when there is none.
  std::function<bool()> disconnect;
  // The remote sends a line, bytes, or a monitored frame; by default
  // straight into the TNC.
  std::function<void(const std::string& text)> line;
  std::function<void(const std::string& bytes)> bytes;
  std::function<void(const std::string& text)> beacon;
  // False when the remote cannot see the station's TNC (it is on the far
  // side of a real radio link): a wait for a command or for the station's
  // first byte then ends at once, with a note.
  bool seesStation = true;
  // Carries out hangup, restore, stall or resume; returns what went wrong
  // or "".
  std::function<std::string(const ScriptCommand& cmd)> device;
};

// Makes the link with the TNC at once, as a remote station alone would.
LinkAnswer ConnectAtOnce(Tnc& tnc, const std::string& call, std::string* why);
// True when a connect may reach this TNC: the script named no station, or
// the TNC's own call. Otherwise false with `why`.
bool NamesTnc(const Tnc& tnc, const std::string& station, std::string* why);

// Reads a file from the disk for send-file.
std::optional<std::string> ReadWholeFile(const std::string& path, std::string* error);

// True when an executed command is the one a script waits for: the same
// word as typed, or the same command under another abbreviation.
bool CommandMatches(const CommandRecord& record, std::string_view wanted);

class ScriptRunner {
 public:
  ScriptRunner(std::vector<ScriptCommand> commands, Tnc& tnc, RunnerHooks hooks, bool strict);

  // Takes note of what the TNC reported.
  void Observe(const std::vector<TncEvent>& events);
  // Executes commands until one waits or the script ends.
  void Run(Time now);
  // When Run() must next be called for a pause or timeout, or kNever.
  Time NextDeadline() const;

  bool Finished() const { return pc_ >= commands_.size() && !waiting_; }
  bool ExitRequested() const { return exitRequested_; }
  // True when a wait timed out or a file was missing, in strict mode.
  bool Failed() const { return failed_; }

 private:
  void Execute(const ScriptCommand& cmd, Time now);
  void Connect(const ScriptCommand& cmd, Time now);
  void Wait(const ScriptCommand& cmd, Time now);
  bool Redial();
  bool Answered(Time now);
  bool Satisfied(Time now);
  bool FindSent(const std::string& text);
  bool FindCommand(const std::string& name);
  void SendFile(const std::string& path);
  void Report(const ScriptCommand& cmd, const std::string& message);

  std::vector<ScriptCommand> commands_;
  Tnc& tnc_;
  RunnerHooks hooks_;
  bool strict_;

  std::size_t pc_ = 0;
  bool waiting_ = false;
  ScriptCommand current_{ScriptOp::kExit, "", kNoTimeout, 0, ""};
  Time deadline_ = kNever;

  std::string sent_;                       // station bytes for the remote, not yet matched
  std::deque<CommandRecord> executed_;     // commands not yet matched
  std::optional<std::string> linkAnswer_;  // a pending connect's answer; "" when made
  bool callAgain_ = false;                 // the connect waited for calls until its deadline
  Time redialAt_ = kNever;                 // when it calls next, after a failed call
  bool exitRequested_ = false;
  bool failed_ = false;
};

}  // namespace pk232sim
