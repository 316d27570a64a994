// Parsing console lines and showing the station's lines.
#include "pk232sim/console.h"

#include <cctype>
#include <optional>

#include "pk232sim/escapes.h"

namespace pk232sim {
namespace {

struct ConsoleWord {
  const char* word;
  ConsoleOp op;
  bool needsText;
};

constexpr ConsoleWord kWords[] = {
    {"connect", ConsoleOp::kConnect, true}, {"disconnect", ConsoleOp::kDisconnect, false},
    {"beacon", ConsoleOp::kBeacon, true},   {"sendfile", ConsoleOp::kSendFile, true},
    {"raw", ConsoleOp::kRaw, true},         {"status", ConsoleOp::kStatus, false},
    {"quit", ConsoleOp::kQuit, false},      {"help", ConsoleOp::kHelp, false},
};

struct DeviceWord {
  const char* word;
  ScriptOp op;
  bool takesSeconds;
};

constexpr DeviceWord kDeviceWords[] = {
    {"hangup", ScriptOp::kHangup, true},
    {"restore", ScriptOp::kRestore, false},
    {"stall", ScriptOp::kStall, true},
    {"resume", ScriptOp::kResume, false},
};

// Reads a device command and its optional number of seconds.
ConsoleCommand DeviceCommand(const DeviceWord& w, const std::string& text) {
  ConsoleCommand cmd{ConsoleOp::kDevice, "", w.op};
  if (text.empty()) return cmd;
  std::optional<double> seconds = w.takesSeconds ? ParseSeconds(text) : std::nullopt;
  if (!seconds)
    return {ConsoleOp::kBad, "/" + std::string(w.word) +
                                 (w.takesSeconds ? " takes a number of seconds" : " takes no argument")};
  cmd.seconds = *seconds;
  return cmd;
}

// Returns `text` in lower case.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Interprets the text after a '/'.
ConsoleCommand ParseSlashCommand(std::string_view body) {
  std::size_t blank = body.find(' ');
  std::string word = Lower(body.substr(0, blank));
  std::string text;
  if (blank != std::string_view::npos) {
    std::size_t start = body.find_first_not_of(' ', blank);
    if (start != std::string_view::npos) text = std::string(body.substr(start));
  }
  for (const DeviceWord& w : kDeviceWords)
    if (word == w.word) return DeviceCommand(w, text);
  for (const ConsoleWord& w : kWords) {
    if (word != w.word) continue;
    if (w.needsText && text.empty()) return {ConsoleOp::kBad, "/" + word + " needs an argument"};
    if (w.op != ConsoleOp::kRaw) return {w.op, text};
    std::string error;
    std::optional<std::string> bytes = DecodeEscapes(text, &error);
    if (!bytes) return {ConsoleOp::kBad, error};
    return {w.op, *bytes};
  }
  return {ConsoleOp::kBad, "unknown command /" + word + " (try /help)"};
}

}  // namespace

ConsoleCommand ParseConsoleLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.substr(0, 2) == "//") return {ConsoleOp::kLine, std::string(line.substr(1))};
  if (!line.empty() && line.front() == '/') return ParseSlashCommand(line.substr(1));
  return {ConsoleOp::kLine, std::string(line)};
}

std::string ConsoleHelp() {
  return "Lines you type go to the station as the connected caller's lines.\n"
         "  /connect CALL     a station CALL connects\n"
         "  /disconnect       the caller disconnects\n"
         "  /beacon TEXT      a monitored beacon line\n"
         "  /sendfile PATH    the caller sends a file's bytes unchanged\n"
         "  /raw TEXT         the caller sends bytes (\\r \\n \\t \\\\ \\xHH) without line end\n"
         "  /hangup [SECONDS] the serial device vanishes (and comes back after SECONDS)\n"
         "  /restore          the serial device comes back\n"
         "  /stall [SECONDS]  the TNC stops reading from the station (for SECONDS)\n"
         "  /resume           the TNC reads from the station again\n"
         "  /status           show the TNC's mode and link\n"
         "  /quit             end the simulator\n"
         "  //TEXT            send a line that starts with '/'\n";
}

std::string StationPrinter::Print(const TncEvent& event) {
  if (event.kind == EventKind::kStationLine) return EscapeBytes(event.text) + "\n";
  if (event.kind != EventKind::kStationData) return "";
  std::string out;
  for (char c : event.text) {
    bool lineEnd = c == '\r' || c == '\n';
    if (lineEnd) {
      // CR LF is one line end, not an empty line between.
      if (!(c == '\n' && lastWasCr_)) out += EscapeBytes(partial_) + "\n";
      partial_.clear();
    } else {
      partial_.push_back(c);
    }
    lastWasCr_ = c == '\r';
  }
  return out;
}

}  // namespace pk232sim
