// The PK-232 as a program on its serial line sees it, with no I/O of its
// own: the personality that the simulator and the station's agw: port share.
//
// Pk232 is a state machine in four modes (autobaud, command, converse,
// transparent). It has two sides. The station's: bytes from the station go
// in with the time they arrived (Feed), and what the TNC says to the station
// collects in an output buffer the caller takes (TakeOutput). The radio's:
// what the station asked of the radio (a connect, a line or bytes for the
// other station, a disconnect) and what a driver may want to know (a
// command was executed, the mode changed) collect as events (TakeEvents),
// and the radio acts on the TNC through the Remote* calls, ConnectFailed,
// Beacon and Monitored. In the simulator the radio is its scripted remote
// stations; in the agw: port it is an AGW server. The only timer is the
// escape from transparent mode; NextDeadline() says when Advance() must be
// called for it.
//
// Alone, the TNC pretends that every CONNECT is answered at once. With
// TncSettings::connectIsRequest a CONNECT is only a request: the radio
// passes it on, and the link comes up when the other end answers
// (RemoteConnect) or fails (ConnectFailed).
//
// Line ends towards the station are CR LF; the prompt "cmd:" has none. The
// TNC remembers whether its last output ended a line, so that status lines
// (a connect report, a beacon) always start at the beginning of a line and
// the station finds the call sign in its column.
//
// With software flow control (XFLOW ON, as at start-up) the station's stop
// and start characters (XOFF 19 and XON 17, unless STOP and START say
// otherwise) are taken as such in command and converse mode: the first
// holds everything the TNC says to the station, the second releases it.
// Neither is echoed nor part of a line; in transparent mode both are data.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dorvale::tnc {

// Time since an arbitrary start, the driver's choice.
using Time = std::chrono::microseconds;
inline constexpr Time kNever = Time::max();

enum class Mode { kAutobaud, kCommand, kConverse, kTransparent };

// Returns a short lower-case name for a mode ("command").
const char* ModeName(Mode mode);

// One command line the TNC executed.
struct CommandRecord {
  std::string word;      // the command word as typed, upper-cased ("D")
  std::string name;      // its full name ("DISCONNECT"), or the word when unknown
  std::string argument;  // the rest of the line, trimmed
  bool known = false;
};

enum class EventKind {
  kCommand,           // command: what was executed
  kStationLine,       // text: a converse line from the station, without its CR
  kStationData,       // text: transparent bytes from the station
  kConnected,         // text: the call of the other station
  kDisconnected,      // text: the call of the station that was connected
  kModeChanged,       // text: the name of the new mode
  kConnectRequested,  // text: the call the station asked for, command: its CONNECT
                      // (connectIsRequest only)
  kConnectFailed,     // text: why a connect request came to nothing
};

struct TncEvent {
  EventKind kind;
  std::string text;
  CommandRecord command;
  // kDisconnected, kConnectFailed: the station's own command or request.
  bool byStation = false;
};

struct TncSettings {
  char commandChar = 3;
  Time guard = std::chrono::milliseconds(1000);
  std::string signOn = "PK-232 simulator ready";
  std::string myCall = "PK232";
  bool connectIsRequest = false;  // CONNECT waits for the radio's answer
};

// Returns the full name for a command word or its abbreviation ("CONV" gives
// "CONVERSE", "K" too), or "" when the TNC has no such command.
std::string CanonicalCommand(std::string_view word);

class Pk232 {
 public:
  explicit Pk232(TncSettings settings = {});

  // Takes bytes the station sent, all arrived at `now`.
  void Feed(std::string_view bytes, Time now);
  // Runs the timers that are due at `now`.
  void Advance(Time now);
  // When Advance() must next be called, or kNever.
  Time NextDeadline() const;

  // A remote station connects; false when a link is already up.
  bool RemoteConnect(const std::string& call);
  // A connect request came to nothing: the station's own request ends with
  // "*** " + `reason` and "*** DISCONNECTED" (and the prompt); any other
  // only gives the event.
  void ConnectFailed(const std::string& reason);
  // The remote station ends the link; false when there is none.
  bool RemoteDisconnect();
  // The remote sends a line: the station gets it with CR LF.
  void RemoteLine(std::string_view text);
  // The remote sends bytes the station gets unchanged.
  void RemoteBytes(std::string_view bytes);
  // A monitored frame not part of any link: its text with CR LF.
  void Beacon(std::string_view text);

  // The other station's data as a PK-232 hands it on: unchanged in
  // transparent mode; otherwise each CR becomes CR LF (an LF right after a
  // CR is dropped, so that CR LF from the other side is one line end).
  void RemoteData(std::string_view bytes);
  // A UI frame heard on the air, in the PK-232's monitor format: the header
  // "FROM>TO:" (with "FROM>VIA>...>TO:" through digipeaters) on a line of
  // its own, then the text with the line ends of RemoteData and a line end
  // of its own. Shown with MONITOR on, and, as with MCON 0, only while no
  // link is up and not in transparent mode, so that nothing the radio hears
  // lands in a conversation.
  void Monitored(std::string_view from, std::string_view to, const std::vector<std::string>& via,
                 std::string_view text);
  // A line of the TNC's own for the station (a link that broke), starting
  // on a fresh line.
  void Report(std::string_view text);

  // Hands over (and forgets) what the TNC has said to the station, but not
  // what it said after the station's stop character until its start one.
  std::string TakeOutput();
  // Hands over (and forgets) what happened since the last call.
  std::vector<TncEvent> TakeEvents();

  Mode mode() const { return mode_; }
  bool connected() const { return connected_; }
  const std::string& remoteCall() const { return remoteCall_; }
  // The call the station's pending connect request asks for, or "".
  const std::string& requestedCall() const { return requested_; }
  bool echo() const { return echo_; }
  const std::string& myCall() const { return myCall_; }
  int awlen() const { return awlen_; }
  int parity() const { return parity_; }
  bool outputHeld() const { return outputHeld_; }
  int monitor() const { return monitor_; }
  // Where converse lines go while no link is up (UNPROTO; "CQ").
  const std::string& unproto() const { return unproto_; }
  std::uint64_t bytesFromStation() const { return bytesFromStation_; }
  const std::vector<CommandRecord>& commands() const { return commands_; }

 private:
  // What a command answers: its reply lines, then the prompt or not.
  struct Reply {
    std::vector<std::string> lines;
    bool prompt = true;
  };

  void TakeByte(char c, Time now);
  void CommandByte(char c);
  void ConverseByte(char c);
  bool EditLine(char c);
  void TransparentByte(char c, Time now);
  void ReleaseHeld();
  void FlushData();
  void ExecuteLine(std::string_view line);
  Reply Execute(const CommandRecord& cmd);
  Reply SetSwitch(const char* name, bool& value, const std::string& arg);
  Reply SetCharacter(const char* name, char& value, const std::string& arg);
  Reply SetMyCall(const std::string& arg);
  Reply SetNumber(const char* name, int& value, int low, int high, const std::string& arg);
  Reply SetMonitor(const std::string& arg);
  Reply SetUnproto(const std::string& arg);
  void SayData(std::string_view bytes);
  Reply Connect(const CommandRecord& cmd);
  Reply RequestConnect(const std::string& call, const CommandRecord& cmd);
  Reply Disconnect();
  Reply Enter(Mode mode);
  void EndLink(bool byStation);
  void Say(std::string_view bytes);
  void SayLine(std::string_view text);
  void Prompt();
  void SetMode(Mode mode);
  void Emit(EventKind kind, std::string text, CommandRecord command = {}, bool byStation = false);

  TncSettings settings_;
  Mode mode_ = Mode::kAutobaud;
  bool echo_ = true;
  std::string myCall_;
  int awlen_ = 7;
  int parity_ = 3;
  bool xflow_ = true;  // the station's stop and start characters hold output
  char start_ = 0x11;  // XON
  char stop_ = 0x13;   // XOFF
  bool outputHeld_ = false;
  int monitor_ = 4;  // 0: no monitored frames shown
  std::string unproto_ = "CQ";
  bool afterCr_ = false;      // the other station's last data byte was a CR
  std::size_t heldFrom_ = 0;  // output_ from here on is held
  bool connected_ = false;
  std::string remoteCall_;
  std::string requested_;  // the station's pending connect request

  std::string line_;  // the command or converse line being typed
  Time lastByte_;     // when the last station byte arrived
  int held_ = 0;      // command characters held as a possible escape
  std::string data_;  // transparent bytes not yet reported
  std::uint64_t bytesFromStation_ = 0;

  std::string output_;
  bool atLineStart_ = true;
  std::vector<TncEvent> events_;
  std::vector<CommandRecord> commands_;
};

}  // namespace dorvale::tnc
