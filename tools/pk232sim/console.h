// The simulator's own console in interactive mode.
//
// Lines typed on stdin are the connected caller's lines; a line starting
// with '/' is a console command, and "//" sends a line starting with '/'.
// The other way, what the station sends to the remote is shown on stdout
// one line per line; transparent bytes are cut into lines at CR or LF with
// anything unprintable written as \xHH, so binary uploads stay readable.
#pragma once

#include <string>
#include <string_view>

#include "pk232sim/script.h"
#include "pk232sim/tnc.h"

namespace pk232sim {

enum class ConsoleOp {
  kLine,     // text: a line the remote sends
  kRaw,      // text: bytes (escapes decoded) the remote sends
  kConnect,  // text: the call of the caller
  kDisconnect,
  kBeacon,    // text: a monitored line
  kSendFile,  // text: a path
  kStatus,
  kQuit,
  kHelp,
  kDevice,  // device: hangup, restore, stall or resume; seconds
  kBad,     // text: what is wrong
};

struct ConsoleCommand {
  ConsoleOp op;
  std::string text;
  ScriptOp device = ScriptOp::kRestore;
  double seconds = kNoTimeout;
};

// Reads one typed line (without its line end).
ConsoleCommand ParseConsoleLine(std::string_view line);

// Returns the text /help shows.
std::string ConsoleHelp();

// Turns what the station sends to the remote into lines for stdout.
class StationPrinter {
 public:
  // Returns the text to print for an event; "" for events it does not show.
  std::string Print(const TncEvent& event);

 private:
  std::string partial_;  // transparent bytes since the last line end
  bool lastWasCr_ = false;
};

}  // namespace pk232sim
