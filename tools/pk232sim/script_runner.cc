// The script runner: executing commands and checking waits.
#include "pk232sim/script_runner.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace pk232sim {
namespace {

// Waits look back this far at most, so a long upload cannot fill memory.
constexpr std::size_t kSentKept = 1 << 20;
constexpr std::size_t kCommandsKept = 1000;
// A caller who got no link calls again after this long, as an operator
// would; a far end that refuses at once is then not called in a spin.
constexpr Time kRedial = std::chrono::seconds(3);

// Returns `text` in upper case.
std::string Upper(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: std::toupper is undefined for a negative char, which a byte
  // above 127 can be.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // An empty file yields an empty string here, not nullopt, so it counts as read.
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool CommandMatches(const CommandRecord& record, std::string_view wanted) {
  // The typed word is compared first, so a command the TNC does not know can still be waited for.
  // Only known commands are compared by canonical name, and an empty name never matches.
  std::string word = Upper(wanted);
  if (word == record.word) return true;
  std::string name = CanonicalCommand(word);
  return record.known && !name.empty() && name == record.name;
}

LinkAnswer ConnectAtOnce(Tnc& tnc, const std::string& call, std::string* why) {
  if (tnc.RemoteConnect(call)) return LinkAnswer::kLinked;
  *why = "already connected to " + tnc.remoteCall();
  return LinkAnswer::kRefused;
}

bool NamesTnc(const Tnc& tnc, const std::string& station, std::string* why) {
  if (station.empty() || Upper(station) == Upper(tnc.myCall())) return true;
  *why = "no station " + station + " here: the TNC's call is " + tnc.myCall();
  return false;
}

ScriptRunner::ScriptRunner(std::vector<ScriptCommand> commands, Tnc& tnc, RunnerHooks hooks, bool strict)
    : commands_(std::move(commands)), tnc_(tnc), hooks_(std::move(hooks)), strict_(strict) {
  if (!hooks_.readFile) hooks_.readFile = ReadWholeFile;
  if (!hooks_.report) hooks_.report = [](const std::string&) {};
  if (!hooks_.connect)
    hooks_.connect = [this](const std::string& call, const std::string& station, std::string* why) {
      return NamesTnc(tnc_, station, why) ? ConnectAtOnce(tnc_, call, why) : LinkAnswer::kRefused;
    };
  if (!hooks_.disconnect) hooks_.disconnect = [this] { return tnc_.RemoteDisconnect(); };
  if (!hooks_.line) hooks_.line = [this](const std::string& text) { tnc_.RemoteLine(text); };
  if (!hooks_.bytes) hooks_.bytes = [this](const std::string& bytes) { tnc_.RemoteBytes(bytes); };
  if (!hooks_.beacon) hooks_.beacon = [this](const std::string& text) { tnc_.Beacon(text); };
  if (!hooks_.device) hooks_.device = [](const ScriptCommand&) { return std::string("no device to act on"); };
}

void ScriptRunner::Observe(const std::vector<TncEvent>& events) {
  for (const TncEvent& e : events) {
    // A line's text comes without its end, so the carriage return is put back and a wait-for may
    // match across it.
    if (e.kind == EventKind::kStationLine) sent_ += e.text + "\r";
    if (e.kind == EventKind::kStationData) sent_ += e.text;
    if (e.kind == EventKind::kCommand) executed_.push_back(e.command);
    if (e.kind == EventKind::kConnected) linkAnswer_ = "";
    // A failure flagged byStation is left out, so it cannot answer the script's own pending
    // connect.
    if (e.kind == EventKind::kConnectFailed && !e.byStation) linkAnswer_ = e.text;
  }
  if (sent_.size() > kSentKept) sent_.erase(0, sent_.size() - kSentKept);
  while (executed_.size() > kCommandsKept) executed_.pop_front();
}

void ScriptRunner::Run(Time now) {
  while (!failed_ && !exitRequested_) {
    if (waiting_) {
      if (Satisfied(now)) {
        waiting_ = false;
      } else if (now >= deadline_) {
        waiting_ = false;
        if (current_.op != ScriptOp::kPause) {
          Report(current_, std::string(ScriptOpName(current_.op)) + " timed out");
          if (strict_) failed_ = true;
        }
      } else {
        return;
      }
      continue;
    }
    if (pc_ >= commands_.size()) return;
    Execute(commands_[pc_++], now);
  }
}

Time ScriptRunner::NextDeadline() const { return waiting_ ? std::min(deadline_, redialAt_) : kNever; }

// Carries out one script command.
void ScriptRunner::Execute(const ScriptCommand& cmd, Time now) {
  switch (cmd.op) {
    case ScriptOp::kConnect: Connect(cmd, now); return;
    case ScriptOp::kSend: hooks_.line(cmd.text); return;
    case ScriptOp::kSendRaw: hooks_.bytes(cmd.text); return;
    case ScriptOp::kSendFile: SendFile(cmd.text); return;
    case ScriptOp::kBeacon: hooks_.beacon(cmd.text); return;
    case ScriptOp::kDisconnect:
      if (!hooks_.disconnect()) Report(cmd, "not connected");
      return;
    case ScriptOp::kHangup:
    case ScriptOp::kRestore:
    case ScriptOp::kStall:
    case ScriptOp::kResume:
      if (std::string error = hooks_.device(cmd); !error.empty()) Report(cmd, error);
      return;
    case ScriptOp::kPrint: hooks_.report(cmd.text); return;
    case ScriptOp::kExit: exitRequested_ = true; return;
    case ScriptOp::kWaitCommand:
    case ScriptOp::kWaitOpen:
      if (!hooks_.seesStation) {
        Report(cmd, "the station's TNC is not seen over the air; going on");
        return;
      }
      Wait(cmd, now);
      return;
    case ScriptOp::kPause:
    case ScriptOp::kWaitFor: Wait(cmd, now); return;
  }
}

// Has the remote connect, waiting for the answer when it comes later. A
// connect given seconds calls again after every failed call until they
// have passed; one without calls once.
void ScriptRunner::Connect(const ScriptCommand& cmd, Time now) {
  std::string why;
  linkAnswer_.reset();
  redialAt_ = kNever;
  LinkAnswer answer = hooks_.connect(cmd.text, cmd.station, &why);
  if (answer == LinkAnswer::kRefused) Report(cmd, why);
  if (answer != LinkAnswer::kPending) return;
  ScriptCommand wait = cmd;
  callAgain_ = cmd.seconds >= 0;
  if (!callAgain_) wait.seconds = hooks_.connectSeconds;
  Wait(wait, now);
}

// Calls again for the connect being waited for; true when that ends the
// wait (the link is made at once, or the call is refused).
bool ScriptRunner::Redial() {
  redialAt_ = kNever;
  linkAnswer_.reset();
  std::string why;
  LinkAnswer answer = hooks_.connect(current_.text, current_.station, &why);
  if (answer == LinkAnswer::kRefused) Report(current_, why);
  return answer != LinkAnswer::kPending;
}

// Acts on the answer to a connect: true when the wait is over.
bool ScriptRunner::Answered(Time now) {
  if (linkAnswer_ && linkAnswer_->empty()) return true;
  if (redialAt_ != kNever) return now >= redialAt_ && Redial();
  if (!linkAnswer_) return false;
  if (callAgain_ && now + kRedial < deadline_) {
    Report(current_, "no link: " + *linkAnswer_ + "; calling again");
    linkAnswer_.reset();
    redialAt_ = now + kRedial;
    return false;
  }
  Report(current_, "no link: " + *linkAnswer_);
  return true;
}

// Starts waiting for a pause or a condition.
void ScriptRunner::Wait(const ScriptCommand& cmd, Time now) {
  current_ = cmd;
  waiting_ = true;
  // A negative length means no deadline. A pause of 0 gives a deadline equal to now, so it ends
  // within the same Run.
  deadline_ = cmd.seconds < 0 ? kNever : now + FromSeconds(cmd.seconds);
}

// True when the current wait is over by its condition.
bool ScriptRunner::Satisfied(Time now) {
  switch (current_.op) {
    case ScriptOp::kWaitFor: return FindSent(current_.text);
    case ScriptOp::kWaitCommand: return FindCommand(current_.text);
    case ScriptOp::kWaitOpen: return tnc_.bytesFromStation() > 0;
    case ScriptOp::kConnect: return Answered(now);
    default: return false;
  }
}

// Looks for `text` in what the station sent and consumes through it.
bool ScriptRunner::FindSent(const std::string& text) {
  std::size_t at = sent_.find(text);
  if (at == std::string::npos) return false;
  // With "abcOKdef" collected and "OK" wanted, the match is at 3, so 5 bytes go and "def" stays
  // for the next wait.
  sent_.erase(0, at + text.size());
  return true;
}

// Looks for an executed command and consumes through it.
bool ScriptRunner::FindCommand(const std::string& name) {
  for (auto it = executed_.begin(); it != executed_.end(); ++it) {
    if (!CommandMatches(*it, name)) continue;
    // Commands before the match are dropped too: after A, B, C, a wait for B leaves only C. The
    // erase invalidates the iterator, hence the immediate return.
    executed_.erase(executed_.begin(), it + 1);
    return true;
  }
  return false;
}

// Sends a file's bytes as the remote.
void ScriptRunner::SendFile(const std::string& path) {
  std::string error;
  std::optional<std::string> bytes = hooks_.readFile(path, &error);
  if (!bytes) {
    Report(commands_[pc_ - 1], error);
    if (strict_) failed_ = true;
    return;
  }
  hooks_.bytes(*bytes);
}

// Tells the user about a script command, with its line number.
void ScriptRunner::Report(const ScriptCommand& cmd, const std::string& message) {
  hooks_.report("script line " + std::to_string(cmd.line) + ": " + message);
}

}  // namespace pk232sim
