// Scripts that play the remote stations.
//
// A script is a list of commands, one a line. Blank lines and lines whose
// first non-blank character is '#' are skipped. A command word (case does
// not matter, nor '-' or '_' in it: "wait-for", "waitfor") is followed by its
// argument; texts keep everything after the blanks that follow the word and
// may use the escapes of DecodeEscapes. Parsing reports every bad line with
// its number and keeps going, so a user sees all mistakes at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pk232sim/tnc.h"

namespace pk232sim {

enum class ScriptOp {
  kConnect,      // text: the remote's call; station: the call it asks for, or "";
                 // seconds: how long it calls again after a failed call
  kSend,         // text: a line the remote sends
  kSendRaw,      // text: bytes the remote sends without a line end
  kSendFile,     // text: the path of a file the remote sends unchanged
  kBeacon,       // text: a monitored line
  kDisconnect,   // the remote ends the link
  kPause,        // seconds: how long
  kWaitFor,      // text: bytes the station must send to the remote
  kWaitCommand,  // text: the TNC command the station must give
  kWaitOpen,     // the station must show it is there
  kPrint,        // text: a note for the user on stderr
  kExit,         // the simulator ends
  kHangup,       // seconds: the device vanishes, and comes back after them
  kRestore,      // the device comes back
  kStall,        // seconds: the TNC stops reading from the station for them
  kResume,       // the TNC reads again
};

inline constexpr double kNoTimeout = -1;  // no timeout, or no length given

struct ScriptCommand {
  ScriptOp op;
  std::string text;
  double seconds = kNoTimeout;  // a pause's length, a wait's timeout, or how
                                // long a connect calls again
  int line = 0;
  std::string station;  // a connect's second word: the station it asks for
};

struct ScriptError {
  int line;
  std::string message;
};

struct Script {
  std::vector<ScriptCommand> commands;
  std::vector<ScriptError> errors;
};

// Parses a whole script text.
Script ParseScript(std::string_view source);

// Reads a number of seconds: finite and not negative.
std::optional<double> ParseSeconds(std::string_view text);

// Turns a number of seconds into the TNC's time type.
Time FromSeconds(double seconds);

// Returns the script word of an operation ("wait-for").
const char* ScriptOpName(ScriptOp op);

}  // namespace pk232sim
