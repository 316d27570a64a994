// The script parser: one table of commands and the shape of their
// arguments, and one function per shape.
#include "pk232sim/script.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "pk232sim/escapes.h"

namespace pk232sim {
namespace {

// How a command's argument looks.
enum class ArgShape {
  kNone,         // nothing may follow
  kWord,         // exactly one word
  kCalls,        // one word, maybe a second (a call and the station it
                 // calls), then maybe a timeout
  kText,         // any text with escapes, may be empty
  kTextNeeded,   // a text with escapes that is not empty
  kPath,         // the rest of the line as it stands
  kSeconds,      // one number of seconds
  kTextTimeout,  // a text, then maybe a timeout
  kWordTimeout,  // a word, then maybe a timeout
  kTimeout,      // maybe a timeout
};

struct OpInfo {
  const char* name;
  ScriptOp op;
  ArgShape shape;
};

constexpr OpInfo kOps[] = {
    {"connect", ScriptOp::kConnect, ArgShape::kCalls},
    {"send", ScriptOp::kSend, ArgShape::kText},
    {"send-raw", ScriptOp::kSendRaw, ArgShape::kTextNeeded},
    {"send-file", ScriptOp::kSendFile, ArgShape::kPath},
    {"beacon", ScriptOp::kBeacon, ArgShape::kText},
    {"disconnect", ScriptOp::kDisconnect, ArgShape::kNone},
    {"pause", ScriptOp::kPause, ArgShape::kSeconds},
    {"wait-for", ScriptOp::kWaitFor, ArgShape::kTextTimeout},
    {"wait-command", ScriptOp::kWaitCommand, ArgShape::kWordTimeout},
    {"wait-open", ScriptOp::kWaitOpen, ArgShape::kTimeout},
    {"print", ScriptOp::kPrint, ArgShape::kText},
    {"exit", ScriptOp::kExit, ArgShape::kNone},
    {"hangup", ScriptOp::kHangup, ArgShape::kTimeout},
    {"restore", ScriptOp::kRestore, ArgShape::kNone},
    {"stall", ScriptOp::kStall, ArgShape::kTimeout},
    {"resume", ScriptOp::kResume, ArgShape::kNone},
};

// Returns a command word without case, '-' and '_', for comparing.
std::string Folded(std::string_view word) {
  std::string out;
  for (char c : word)
    if (c != '-' && c != '_') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

// Finds the table entry for a command word.
const OpInfo* FindOp(std::string_view word) {
  std::string folded = Folded(word);
  for (const OpInfo& info : kOps)
    if (Folded(info.name) == folded) return &info;
  return nullptr;
}

// Splits off the last blank-separated word if it is a number of seconds.
// A text of one word is never taken for a timeout.
void SplitTimeout(std::string_view& rest, double& seconds) {
  std::size_t blank = rest.find_last_of(" \t");
  if (blank == std::string_view::npos) return;
  std::optional<double> value = ParseSeconds(rest.substr(blank + 1));
  if (!value) return;
  seconds = *value;
  rest = rest.substr(0, rest.find_last_not_of(" \t", blank) + 1);
}

// The parse of one line's argument into `cmd`; returns an error message or "".
class ArgParser {
 public:
  ArgParser(std::string_view rest, ScriptCommand& cmd) : rest_(rest), cmd_(cmd) {}

  // Fills `cmd` according to `shape`.
  std::string Parse(ArgShape shape) {
    switch (shape) {
      case ArgShape::kNone: return rest_.empty() ? "" : "takes no argument";
      case ArgShape::kWord: return Word();
      case ArgShape::kCalls: return Calls();
      case ArgShape::kText: return Text(false);
      case ArgShape::kTextNeeded: return Text(true);
      case ArgShape::kPath: return Path();
      case ArgShape::kSeconds: return Seconds();
      case ArgShape::kTextTimeout: return TextTimeout();
      case ArgShape::kWordTimeout: return WordTimeout();
      case ArgShape::kTimeout: return Timeout();
    }
    return "";
  }

 private:
  // Takes exactly one word.
  std::string Word() {
    if (rest_.empty()) return "needs an argument";
    if (rest_.find_first_of(" \t") != std::string_view::npos) return "takes one word";
    cmd_.text = std::string(rest_);
    return "";
  }

  // Takes a word, maybe a second one, and maybe a timeout.
  std::string Calls() {
    SplitTimeout(rest_, cmd_.seconds);
    std::size_t blank = rest_.find_first_of(" \t");
    if (blank != std::string_view::npos) {
      std::string_view second = rest_.substr(rest_.find_first_not_of(" \t", blank));
      if (second.find_first_of(" \t") != std::string_view::npos) return "takes one or two calls";
      cmd_.station = std::string(second);
      rest_ = rest_.substr(0, blank);
    }
    return Word();
  }

  // Takes the rest as a text with escapes.
  std::string Text(bool needed) {
    if (needed && rest_.empty()) return "needs a text";
    std::string error;
    std::optional<std::string> text = DecodeEscapes(rest_, &error);
    if (!text) return error;
    cmd_.text = std::move(*text);
    return "";
  }

  // Takes the rest as a path.
  std::string Path() {
    if (rest_.empty()) return "needs a file name";
    cmd_.text = std::string(rest_);
    return "";
  }

  // Takes a number of seconds.
  std::string Seconds() {
    std::optional<double> value = ParseSeconds(rest_);
    if (!value) return "needs a number of seconds";
    cmd_.seconds = *value;
    return "";
  }

  // Takes a text, quoted when it has to end in a number, and a timeout.
  std::string TextTimeout() {
    if (!rest_.empty() && rest_.front() == '"') {
      std::size_t close = rest_.rfind('"');
      if (close == 0) return "the quoted text has no closing quote";
      std::string_view after = rest_.substr(close + 1);
      rest_ = rest_.substr(1, close - 1);
      after = after.substr(std::min(after.size(), after.find_first_not_of(" \t")));
      if (!after.empty()) {
        std::optional<double> value = ParseSeconds(after);
        if (!value) return "expected a timeout after the quoted text";
        cmd_.seconds = *value;
      }
    } else {
      SplitTimeout(rest_, cmd_.seconds);
    }
    return Text(true);
  }

  // Takes a word and a timeout.
  std::string WordTimeout() {
    SplitTimeout(rest_, cmd_.seconds);
    return Word();
  }

  // Takes an optional timeout.
  std::string Timeout() {
    if (rest_.empty()) return "";
    return Seconds();
  }

  std::string_view rest_;
  ScriptCommand& cmd_;
};

// Parses one line that is not blank or a comment.
void ParseLine(std::string_view text, int lineNo, Script& script) {
  std::size_t start = text.find_first_not_of(" \t");
  text = text.substr(start);
  std::size_t blank = text.find_first_of(" \t");
  std::string_view word = text.substr(0, blank);
  std::string_view rest;
  if (blank != std::string_view::npos) {
    std::size_t argStart = text.find_first_not_of(" \t", blank);
    if (argStart != std::string_view::npos) rest = text.substr(argStart);
  }
  const OpInfo* info = FindOp(word);
  if (!info) {
    script.errors.push_back({lineNo, "unknown command \"" + std::string(word) + "\""});
    return;
  }
  ScriptCommand cmd{info->op, "", kNoTimeout, lineNo, ""};
  std::string error = ArgParser(rest, cmd).Parse(info->shape);
  if (!error.empty()) {
    script.errors.push_back({lineNo, std::string(info->name) + ": " + error});
    return;
  }
  script.commands.push_back(std::move(cmd));
}

}  // namespace

std::optional<double> ParseSeconds(std::string_view text) {
  std::string s(text);
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(s.c_str(), &end);
  // Thirty years at most, so that no deadline can overflow the clock.
  if (end != s.c_str() + s.size() || !std::isfinite(value) || value < 0 || value > 1e9) return std::nullopt;
  return value;
}

Time FromSeconds(double seconds) { return Time(static_cast<Time::rep>(std::llround(seconds * 1e6))); }

Script ParseScript(std::string_view source) {
  Script script;
  int lineNo = 0;
  std::size_t pos = 0;
  while (pos <= source.size()) {
    std::size_t nl = source.find('\n', pos);
    if (nl == std::string_view::npos) nl = source.size();
    std::string_view line = source.substr(pos, nl - pos);
    pos = nl + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') continue;
    ParseLine(line, lineNo, script);
  }
  return script;
}

const char* ScriptOpName(ScriptOp op) {
  for (const OpInfo& info : kOps)
    if (info.op == op) return info.name;
  return "?";
}

}  // namespace pk232sim
