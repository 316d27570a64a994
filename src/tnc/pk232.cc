// The PK-232 state machine: how each byte from the station is taken in each
// mode, the command table, and the escape from transparent mode.
//
// The escape is tracked by `held_`: command characters that may turn out to
// be the escape are held back instead of going to the remote. As soon as
// anything shows they are not (other bytes too soon, a character too late),
// they are released as data, in order, before whatever came next.
#include "tnc/pk232.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace dorvale::tnc {
namespace {

constexpr Time kLongAgo{std::numeric_limits<Time::rep>::min() / 2};
constexpr int kEscapeLength = 3;
constexpr char kBackspace = 8;
constexpr char kDelete = 127;

// A command the TNC knows: its full name, the shortest abbreviation it
// accepts, and one extra short form.
struct CommandInfo {
  const char* name;
  std::size_t minLength;
  const char* alias;
};

// The first entry whose abbreviation fits wins, so CONNECT stands before
// CONVERSE and "CON" means connect, as on the real unit.
constexpr CommandInfo kCommands[] = {
    {"AWLEN", 2, ""},  {"CONNECT", 1, ""}, {"CONVERSE", 4, "K"}, {"DISCONNECT", 1, ""}, {"ECHO", 1, ""},
    {"MYCALL", 2, ""}, {"PARITY", 3, ""},  {"RESTART", 7, ""},   {"MONITOR", 3, ""},    {"START", 3, ""},
    {"STOP", 3, ""},   {"TRANS", 1, ""},   {"UNPROTO", 1, ""},   {"XFLOW", 2, ""},
};

// Returns `text` in upper case.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Returns `text` without blanks at either end.
std::string_view Trim(std::string_view text) {
  const char* blanks = " \t";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Returns the first blank-separated word of `text`.
std::string FirstWord(std::string_view text) {
  text = Trim(text);
  return std::string(text.substr(0, text.find_first_of(" \t")));
}

// Splits a command line into its word and argument.
CommandRecord ParseCommandLine(std::string_view line) {
  line = Trim(line);
  std::size_t blank = line.find_first_of(" \t");
  CommandRecord cmd;
  cmd.word = Upper(line.substr(0, blank));
  if (blank != std::string_view::npos) cmd.argument = std::string(Trim(line.substr(blank)));
  std::string name = CanonicalCommand(cmd.word);
  cmd.known = !name.empty();
  cmd.name = cmd.known ? name : cmd.word;
  return cmd;
}

}  // namespace

const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::kAutobaud: return "autobaud";
    case Mode::kCommand: return "command";
    case Mode::kConverse: return "converse";
    case Mode::kTransparent: return "transparent";
  }
  return "?";
}

std::string CanonicalCommand(std::string_view word) {
  std::string w = Upper(word);
  if (w.empty()) return "";
  for (const CommandInfo& info : kCommands) {
    std::string_view name = info.name;
    if (w == info.alias) return info.name;
    if (w.size() >= info.minLength && name.substr(0, w.size()) == w) return info.name;
  }
  return "";
}

Pk232::Pk232(TncSettings settings)
    : settings_(std::move(settings)), myCall_(Upper(settings_.myCall)), lastByte_(kLongAgo) {}

void Pk232::Feed(std::string_view bytes, Time now) {
  Advance(now);
  for (char c : bytes) {
    TakeByte(c, now);
    lastByte_ = now;
  }
  bytesFromStation_ += bytes.size();
  FlushData();
}

void Pk232::Advance(Time now) {
  if (mode_ == Mode::kTransparent && held_ > 0) {
    Time silence = now - lastByte_;
    if (held_ == kEscapeLength && silence >= settings_.guard) {
      held_ = 0;
      FlushData();
      SetMode(Mode::kCommand);
      Prompt();
    } else if (held_ < kEscapeLength && silence > settings_.guard) {
      ReleaseHeld();
    }
  }
  FlushData();
}

Time Pk232::NextDeadline() const {
  if (mode_ != Mode::kTransparent || held_ == 0) return kNever;
  // Too slow means strictly more than the guard time, so look just after it.
  if (held_ < kEscapeLength) return lastByte_ + settings_.guard + Time(1);
  return lastByte_ + settings_.guard;
}

bool Pk232::RemoteConnect(const std::string& call) {
  if (connected_) return false;
  requested_.clear();
  connected_ = true;
  remoteCall_ = Upper(call);
  SayLine("*** CONNECTED to " + remoteCall_);
  Emit(EventKind::kConnected, remoteCall_);
  if (mode_ == Mode::kCommand) SetMode(Mode::kConverse);
  return true;
}

void Pk232::ConnectFailed(const std::string& reason) {
  // The driver never has the station's request and another out at once.
  bool stations = !requested_.empty();
  requested_.clear();
  Emit(EventKind::kConnectFailed, reason, {}, stations);
  if (!stations) return;
  SayLine("*** " + reason);
  SayLine("*** DISCONNECTED");
  if (mode_ == Mode::kCommand) Say("cmd:");
}

bool Pk232::RemoteDisconnect() {
  if (!connected_) return false;
  ReleaseHeld();
  FlushData();
  SayLine("*** DISCONNECTED");
  EndLink(false);
  // Like the real unit with its new-mode setting: back to command mode.
  if (mode_ == Mode::kConverse || mode_ == Mode::kTransparent) {
    SetMode(Mode::kCommand);
    Say("cmd:");
  }
  return true;
}

void Pk232::RemoteLine(std::string_view text) { SayLine(text); }

void Pk232::RemoteBytes(std::string_view bytes) { Say(bytes); }

void Pk232::Beacon(std::string_view text) {
  if (monitor_ > 0) SayLine(text);
}

void Pk232::RemoteData(std::string_view bytes) {
  if (mode_ == Mode::kTransparent) {
    afterCr_ = false;
    Say(bytes);
    return;
  }
  SayData(bytes);
}

void Pk232::Monitored(std::string_view from, std::string_view to, const std::vector<std::string>& via,
                      std::string_view text) {
  if (monitor_ == 0 || connected_ || mode_ == Mode::kTransparent) return;
  std::string header(from);
  for (const std::string& digi : via) header += ">" + digi;
  header += ">" + std::string(to) + ":";
  SayLine(header);
  afterCr_ = false;
  SayData(text);
  if (!atLineStart_) Say("\r\n");
}

void Pk232::Report(std::string_view text) { SayLine(text); }

// Says the other station's text with the PK-232's line ends.
void Pk232::SayData(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 16);
  for (char c : bytes) {
    if (c == '\n' && afterCr_) {
      afterCr_ = false;
      continue;
    }
    afterCr_ = c == '\r';
    out.push_back(c);
    if (afterCr_) out.push_back('\n');
  }
  Say(out);
}

std::string Pk232::TakeOutput() {
  if (outputHeld_) {
    std::string out = output_.substr(0, heldFrom_);
    output_.erase(0, heldFrom_);
    heldFrom_ = 0;
    return out;
  }
  std::string out;
  out.swap(output_);
  return out;
}

std::vector<TncEvent> Pk232::TakeEvents() {
  std::vector<TncEvent> out;
  out.swap(events_);
  return out;
}

// Takes one station byte according to the mode. With software flow control
// the stop and start characters hold and release what the TNC says, in
// command and converse mode; in transparent mode every byte is data.
void Pk232::TakeByte(char c, Time now) {
  bool flowMode = mode_ == Mode::kCommand || mode_ == Mode::kConverse;
  if (flowMode && xflow_ && (c == stop_ || c == start_)) {
    // What was said before the stop had gone out already.
    if (c == stop_ && !outputHeld_) heldFrom_ = output_.size();
    outputHeld_ = c == stop_;
    return;
  }
  switch (mode_) {
    case Mode::kAutobaud:
      if (c != '*') return;
      SetMode(Mode::kCommand);
      Say(settings_.signOn + "\r\n" + "cmd:");
      return;
    case Mode::kCommand: CommandByte(c); return;
    case Mode::kConverse: ConverseByte(c); return;
    case Mode::kTransparent: TransparentByte(c, now); return;
  }
}

// Takes a byte of a command line.
void Pk232::CommandByte(char c) {
  if (c == settings_.commandChar || c == '\n') return;
  // The station's start-up sends autobaud characters before its first command.
  if (c == '*' && line_.empty()) return;
  if (c == '\r') {
    std::string line;
    line.swap(line_);
    ExecuteLine(line);
    return;
  }
  if (EditLine(c)) return;
  line_.push_back(c);
  if (echo_) Say(std::string_view(&c, 1));
}

// Takes a byte of a converse line.
void Pk232::ConverseByte(char c) {
  if (c == settings_.commandChar) {
    line_.clear();  // a half-typed line is dropped, not sent
    SetMode(Mode::kCommand);
    Prompt();
    return;
  }
  if (c == '\n') return;
  if (c == '\r') {
    Emit(EventKind::kStationLine, line_);
    line_.clear();
    if (echo_) Say("\r\n");
    return;
  }
  if (EditLine(c)) return;
  line_.push_back(c);
  if (echo_) Say(std::string_view(&c, 1));
}

// Applies a backspace or delete to the line; false for any other byte.
bool Pk232::EditLine(char c) {
  if (c != kBackspace && c != kDelete) return false;
  if (line_.empty()) return true;
  line_.pop_back();
  if (echo_) Say("\b \b");
  return true;
}

// Takes a transparent byte: data, or part of a possible escape.
void Pk232::TransparentByte(char c, Time now) {
  Time silence = now - lastByte_;
  bool isCommandChar = c == settings_.commandChar;
  if (held_ > 0) {
    if (isCommandChar && held_ < kEscapeLength && silence <= settings_.guard) {
      ++held_;
      return;
    }
    ReleaseHeld();
  }
  if (isCommandChar && silence >= settings_.guard) {
    held_ = 1;
    return;
  }
  data_.push_back(c);
}

// Passes held command characters on as the data they turned out to be.
void Pk232::ReleaseHeld() {
  data_.append(static_cast<std::size_t>(held_), settings_.commandChar);
  held_ = 0;
}

// Reports the transparent bytes gathered so far as one event.
void Pk232::FlushData() {
  if (data_.empty()) return;
  Emit(EventKind::kStationData, data_);
  data_.clear();
}

// Executes one command line and answers it.
void Pk232::ExecuteLine(std::string_view line) {
  if (Trim(line).empty()) {
    Prompt();
    return;
  }
  CommandRecord cmd = ParseCommandLine(line);
  commands_.push_back(cmd);
  Emit(EventKind::kCommand, cmd.word, cmd);
  Reply reply = Execute(cmd);
  if (!reply.prompt) {
    // The line end of a mode change is the echo of the station's CR.
    if (echo_ || !reply.lines.empty()) Say("\r\n");
    for (const std::string& l : reply.lines) Say(l + "\r\n");
    return;
  }
  Say("\r\n");
  for (const std::string& l : reply.lines) Say(l + "\r\n");
  Say("cmd:");
}

// Carries out a parsed command and returns its answer.
Pk232::Reply Pk232::Execute(const CommandRecord& cmd) {
  const std::string& n = cmd.name;
  const std::string& arg = cmd.argument;
  if (!cmd.known) return {{"?bad"}};
  if (n == "ECHO") return SetSwitch("ECHO", echo_, arg);
  if (n == "MYCALL") return SetMyCall(arg);
  if (n == "AWLEN") return SetNumber("AWLEN", awlen_, 7, 8, arg);
  if (n == "PARITY") return SetNumber("PARITY", parity_, 0, 3, arg);
  if (n == "RESTART") return {{settings_.signOn}};
  if (n == "CONVERSE") return Enter(Mode::kConverse);
  if (n == "TRANS") return Enter(Mode::kTransparent);
  if (n == "CONNECT") return Connect(cmd);
  if (n == "DISCONNECT") return Disconnect();
  if (n == "MONITOR") return SetMonitor(arg);
  if (n == "UNPROTO") return SetUnproto(arg);
  if (n == "XFLOW") return SetSwitch("XFLOW", xflow_, arg);
  if (n == "START") return SetCharacter("START", start_, arg);
  if (n == "STOP") return SetCharacter("STOP", stop_, arg);
  return {{"?bad"}};
}

// Shows or sets an ON/OFF parameter.
Pk232::Reply Pk232::SetSwitch(const char* name, bool& value, const std::string& arg) {
  std::string word = Upper(arg);
  if (word.empty()) return {{std::string(name) + (value ? " ON" : " OFF")}};
  if (word == "ON" || word == "YES" || word == "Y") {
    value = true;
  } else if (word == "OFF" || word == "NO" || word == "N") {
    value = false;
  } else {
    return {{"?bad"}};
  }
  return {};
}

// Shows or sets how much is monitored: 0 to 6, ON (4) or OFF (0). Only
// whether anything is shown matters here: UI frames are all there is.
Pk232::Reply Pk232::SetMonitor(const std::string& arg) {
  std::string word = Upper(arg);
  if (word == "ON") word = "4";
  if (word == "OFF") word = "0";
  return SetNumber("MONITOR", monitor_, 0, 6, word);
}

// Shows or sets where converse lines go while no link is up.
Pk232::Reply Pk232::SetUnproto(const std::string& arg) {
  if (arg.empty()) return {{"UNPROTO " + unproto_}};
  unproto_ = Upper(FirstWord(arg));
  return {};
}

// Shows or sets a flow-control character: a decimal code, or hex after '$'.
Pk232::Reply Pk232::SetCharacter(const char* name, char& value, const std::string& arg) {
  constexpr const char* kHex = "0123456789ABCDEF";
  if (arg.empty()) {
    auto code = static_cast<unsigned char>(value);
    return {{std::string(name) + " $" + kHex[code >> 4] + kHex[code & 15]}};
  }
  bool hex = arg[0] == '$';
  std::string digits = Upper(hex ? arg.substr(1) : arg);
  const char* allowed = hex ? kHex : "0123456789";
  if (digits.empty() || digits.size() > 3 || digits.find_first_not_of(allowed) != std::string::npos)
    return {{"?bad"}};
  int code = std::stoi(digits, nullptr, hex ? 16 : 10);
  if (code > 0x7f) return {{"?bad"}};
  value = static_cast<char>(code);
  return {};
}

// Shows or sets the TNC's own call sign.
Pk232::Reply Pk232::SetMyCall(const std::string& arg) {
  if (arg.empty()) return {{"MYCALL " + myCall_}};
  myCall_ = Upper(FirstWord(arg));
  return {};
}

// Shows or sets a numeric parameter within its range.
Pk232::Reply Pk232::SetNumber(const char* name, int& value, int low, int high, const std::string& arg) {
  if (arg.empty()) return {{std::string(name) + " " + std::to_string(value)}};
  bool digits =
      std::all_of(arg.begin(), arg.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  if (!digits || arg.size() > 3) return {{"?bad"}};
  int v = std::stoi(arg);
  if (v < low || v > high) return {{"?bad"}};
  value = v;
  return {};
}

// Pretends the station's connect request was answered.
Pk232::Reply Pk232::Connect(const CommandRecord& cmd) {
  std::string call = Upper(FirstWord(cmd.argument));
  // The command needs a call, as the PK-232 says of one given too little.
  if (call.empty()) return {{"?not enough"}};
  if (connected_) return {{"*** already connected to " + remoteCall_}};
  if (settings_.connectIsRequest) return RequestConnect(call, cmd);
  connected_ = true;
  remoteCall_ = call;
  Emit(EventKind::kConnected, remoteCall_);
  SetMode(Mode::kConverse);
  return {{"*** CONNECTED to " + call}, false};
}

// Asks the other end for a link; the answer comes later, with no prompt
// meanwhile, so the station sees the same bytes as from a link made at once.
Pk232::Reply Pk232::RequestConnect(const std::string& call, const CommandRecord& cmd) {
  if (!requested_.empty()) return {{"*** already connecting to " + requested_}};
  requested_ = call;
  Emit(EventKind::kConnectRequested, call, cmd);
  return {{}, false};
}

// Ends the link, or gives up the request for one, at the station's request.
Pk232::Reply Pk232::Disconnect() {
  if (!connected_ && !requested_.empty()) {
    std::string call;
    call.swap(requested_);
    Emit(EventKind::kDisconnected, call, {}, true);
    return {{"*** DISCONNECTED"}};
  }
  if (!connected_) return {{"*** not connected"}};
  EndLink(true);
  return {{"*** DISCONNECTED"}};
}

// Switches to converse or transparent mode, without a prompt.
Pk232::Reply Pk232::Enter(Mode mode) {
  SetMode(mode);
  held_ = 0;
  return {{}, false};
}

// Forgets the link and reports its end.
void Pk232::EndLink(bool byStation) {
  std::string call;
  call.swap(remoteCall_);
  connected_ = false;
  Emit(EventKind::kDisconnected, call, {}, byStation);
}

// Appends bytes for the station.
void Pk232::Say(std::string_view bytes) {
  if (bytes.empty()) return;
  output_.append(bytes);
  atLineStart_ = bytes.back() == '\n';
}

// Says a whole line; outside transparent mode it starts on a fresh line.
void Pk232::SayLine(std::string_view text) {
  if (mode_ != Mode::kTransparent && !atLineStart_) Say("\r\n");
  Say(text);
  Say("\r\n");
}

// Shows the prompt on a new line.
void Pk232::Prompt() { Say("\r\ncmd:"); }

// Changes the mode and reports it.
void Pk232::SetMode(Mode mode) {
  if (mode == mode_) return;
  FlushData();
  mode_ = mode;
  line_.clear();
  Emit(EventKind::kModeChanged, ModeName(mode));
}

// Records an event for the driver.
void Pk232::Emit(EventKind kind, std::string text, CommandRecord command, bool byStation) {
  events_.push_back(TncEvent{kind, std::move(text), std::move(command), byStation});
}

}  // namespace dorvale::tnc
