// The checker reads with the start-up's own reader, keeping a trace, then
// prints the settings in file order. Each line starts with where the value
// came from: "FILE:LINE:", "start state:" (the reading never got there) or
// "default:" (the file could not be opened). After a value a note may say
// what it means for the station.
#include "shell/data_file_check.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "console/system_clock.h"
#include "console/basic_number.h"
#include "console/errors.h"
#include "console/file_channels.h"
#include "console/keyboard.h"
#include "console/scope_guard.h"
#include "link/port_spec.h"
#include "shell/data_file.h"
#include "state/pauses.h"
#include "state/station_config.h"

namespace dorvale {
namespace {

// The keyboard of a station that is only read, never run.
class NoKeys : public KeySource {
 public:
  std::string NextKey() override { return {}; }
  bool Ready() override { return false; }
};

constexpr int kLastSetting = kSetFunctionKey10;

// Names a setting as the documentation of the data file does.
std::string SettingName(int setting) {
  static const char* const kNames[] = {
      "", "station call", "owner call", "old port line", "serial port", "restart command",
      "command character", "disconnect command", "converse command", "transparent command",
      "disconnect text", "XON character", "XOFF character", "initialisation commands",
      "beacon prefixes", "call column", "greeting lines", "receipt text", "speed factor",
      "pause unit", "short pause", "medium pause", "long pause", "idle limit", "status prefix"};
  if (setting >= kSetFunctionKey1 && setting <= kSetFunctionKey10)
    return "F" + std::to_string(setting - kSetFunctionKey1 + 1);
  if (setting == kSetFreeText) return "free text";
  return kNames[setting];
}

// Names elements `first` to `last` of a list setting ("beacon prefix 2",
// "greeting lines 2 to 3").
std::string ItemsName(int setting, int first, int last) {
  bool one = first == last;
  if (setting == kSetFreeText) return one ? "free-text line" : "free-text lines";
  const char* item = setting == kSetInitCommands    ? (one ? "initialisation command" : "initialisation commands")
                     : setting == kSetAlertPrefixes ? (one ? "beacon prefix" : "beacon prefixes")
                                                    : (one ? "greeting line" : "greeting lines");
  return std::string(item) + " " + std::to_string(first) + (one ? "" : " to " + std::to_string(last));
}

// Names element `element` of a list setting, or the setting itself for 0.
std::string ItemName(int setting, int element) {
  return element == 0 ? SettingName(setting) : ItemsName(setting, element, element);
}

// Writes a number as the operator would.
std::string Plain(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

// Quotes a text, with every byte that is not plain ASCII written \xHH.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out + "\"";
}

// Shows a one-character setting as its code and what the key is called.
std::string CharValue(const std::string& field) {
  if (field.empty()) return "none";
  unsigned char c = static_cast<unsigned char>(field[0]);
  std::string code = std::to_string(c);
  if (c == 0) return code + " (NUL)";
  if (c <= 26) return code + " (Ctrl-" + static_cast<char>('A' + c - 1) + ")";
  if (c == 27) return code + " (Esc)";
  if (c >= 32 && c < 127) return code + " (" + Quote(field) + ")";
  return code;
}

// Tells whether a line begins with a number, or would count as 0 for want
// of one (the conversion gives 0 either way).
bool BeginsWithNumber(const std::string& text) {
  if (NumberValue(text) != 0) return true;
  std::size_t i = text.find_first_not_of(" \t\n");
  if (i == std::string::npos) return false;
  std::string rest = text.substr(i);
  if (rest.size() >= 3 && rest[0] == '&' && std::string("HhOo").find(rest[1]) != std::string::npos)
    return std::isxdigit(static_cast<unsigned char>(rest[2])) != 0;
  if (rest[0] == '+' || rest[0] == '-') rest.erase(0, 1);
  if (!rest.empty() && rest[0] == '.') rest.erase(0, 1);
  return !rest.empty() && std::isdigit(static_cast<unsigned char>(rest[0]));
}

// Tells what a pause count sleeps.
std::string PauseLength(double count) {
  double passes = RoundHalfEven(count);
  if (!(passes >= 1)) return "no pause";
  char text[64];
  if (passes > kMaxPausePasses) {
    std::snprintf(text, sizeof text, "held at %.0f: %.4g s", kMaxPausePasses, kMaxPausePasses / 1e4);
    return text;
  }
  std::snprintf(text, sizeof text, "%.4g s", passes / 1e4);
  return text;
}

// Says why the reading ended, in the operator's words.
std::string StopReason(const DataFileTrace& t) {
  switch (t.stopError) {
    case kInputPastEndOfFile:
      return "the file ends";
    case kOverflow:
      return "the number " + Plain(NumberValue(t.stopText)) + " does not fit a whole number from -32768 to 32767";
    case kIllegalFunctionCall:
      if (t.stopDetail == "list created twice")
        return "the list of " + SettingName(t.stopSetting) + " cannot be made a second time";
      return t.stopDetail;
    case kOutOfMemory:
      return "the list of " + SettingName(t.stopSetting) + " is too large for memory";
  }
  return std::string(ErrorMessage(t.stopError)) + (t.stopDetail.empty() ? "" : ": " + t.stopDetail);
}

// Says why a data file could not be opened.
std::string OpenFailure(int error, const std::string& detail) {
  switch (error) {
    case kFileNotFound: return "there is no such file";
    case kPathNotFound: return "its directory does not exist";
    case kPermissionDenied: return "permission denied";
    case kPathFileAccessError: return detail;
  }
  return std::string(ErrorMessage(error)) + (detail.empty() ? "" : ": " + detail);
}

class Checker {
 public:
  Checker(const std::string& name, std::ostream& out, const StationConfig& c,
          const Keyboard& keyboard, const std::string& oldPort, const DataFileTrace* trace)
      : name_(name), out_(out), c_(c), keyboard_(keyboard), oldPort_(oldPort), trace_(trace) {}

  // Prints every setting in the order of the file.
  void Settings();
  // Prints the passes and the end of the reading; true when the whole file
  // was read as intended.
  bool Ending();
  bool fine() const { return fine_; }

 private:
  const DataFileTrace::Value* Find(int setting, int element) const;
  std::string Where(int line) const { return name_ + ":" + std::to_string(line) + ": "; }
  void Line(int setting, int element, const std::string& value, std::string note = {},
            bool numeric = false);
  void Text(int setting, const std::string& text, const char* ifEmpty = nullptr);
  void Char(int setting, const std::string& field, const char* ifNul);
  void List(int setting, double count, const TextList& list, const char* items, const char* ifNone);
  void Pause(int setting, double count);
  void IdleLimit();
  void FunctionKey(int key);
  std::string Range(int setting, int element) const;

  std::string name_;
  std::ostream& out_;
  const StationConfig& c_;
  const Keyboard& keyboard_;
  std::string oldPort_;
  const DataFileTrace* trace_;
  bool fine_ = true;
  int noNumbers_ = 0;
};

void Checker::Settings() {
  Text(kSetStationCall, c_.stationCall, "the menu title reads \" MAILBOX\" and receipts name no station");
  Text(kSetOwnerCall, c_.ownerCall, "no beacon can raise the mail alert");
  Line(kSetUnusedPort, 0, Quote(oldPort_), "never used: the port is the next setting");
  std::string portNote;
  bool agw = false;
  try {
    PortSpec port = ParsePortSpec(c_.portSpec);
    agw = port.IsAgw();
    if (agw)
      portNote = "the AGW server at " + port.host + " port " + std::to_string(port.tcpPort) + ", radio port " +
                 std::to_string(port.radioPort) + ", is driven as a PK-232";
  } catch (const BasicError& e) {
    portNote = std::string("the serial port cannot be opened: ") + e.what();
  }
  Line(kSetPort, 0, Quote(c_.portSpec), portNote);
  Text(kSetRestart, c_.cmdRestart, "the TNC is sent an empty line instead");
  if (agw && c_.commandChar != "\x03" && !c_.commandChar.empty() && c_.commandChar[0] != '\0') {
    // The PK-232 the agw: port makes knows Ctrl-C alone, as one fresh from the factory.
    Line(kSetCommandChar, 0, CharValue(c_.commandChar),
         "the agw: port's TNC takes only 3 (Ctrl-C) for command mode", true);
    fine_ = false;
  } else {
    Char(kSetCommandChar, c_.commandChar, "the TNC cannot be put into command mode");
  }
  Text(kSetDisconnect, c_.cmdDisconnect, "the TNC is sent an empty line instead");
  Text(kSetConverse, c_.cmdConverse, "the TNC is sent an empty line instead");
  Text(kSetTransparent, c_.cmdTransparent, "the TNC is sent an empty line instead");
  Text(kSetDisconnectText, c_.disconnectText);
  Char(kSetXon, c_.xonChar, nullptr);
  Char(kSetXoff, c_.xoffChar, nullptr);
  List(kSetInitCommands, c_.initCount, c_.initCommands, "commands",
       "Initialize TNC sends no initialisation commands");
  List(kSetAlertPrefixes, c_.alertCount, c_.alertPrefixes, "prefixes", "no beacon can raise the mail alert");
  Line(kSetCallColumn, 0, Plain(c_.callColumn),
       c_.callColumn < 1 ? "a caller's call cannot be found in the TNC's connect line" : "", true);
  List(kSetGreetingLines, c_.greetingCount, c_.greetingLines, "lines", "callers are not greeted");
  Text(kSetReceivedAt, c_.receivedAtText);
  Line(kSetSpeedFactor, 0, Plain(c_.speedFactor),
       c_.speedFactor == 0 ? "every pause read after it is 0" : "", true);
  Line(kSetPauseUnit, 0, Plain(c_.pauseUnit), "not used", true);
  Pause(kSetPauseShort, c_.pauseShort);
  Pause(kSetPauseMedium, c_.pauseMedium);
  Pause(kSetPauseLong, c_.pauseLong);
  IdleLimit();
  Text(kSetStatusPrefix, c_.statusPrefix,
       "no TNC status line is recognised, so callers are never answered");
  for (int key = 1; key <= Keyboard::kFunctionKeys; ++key) FunctionKey(key);
}

bool Checker::Ending() {
  const DataFileTrace& t = *trace_;
  for (std::size_t pass = 1; pass < t.passLines.size(); ++pass) {
    out_ << Where(t.passLines[pass]) << "pass " << pass + 1
         << " begins: more lines follow the 1000 lines of free text, so the settings are read again from here\n";
    fine_ = false;
  }
  bool normalEnd = t.stopError == 0 || (t.stopError == kInputPastEndOfFile && t.stopSetting == kSetFreeText);
  if (t.stopLine == 0) {
    out_ << name_ << ": the file is empty; every setting keeps its start state\n";
    return fine_ = false;
  }
  out_ << Where(t.stopLine);
  if (normalEnd) {
    out_ << "the file ends " << (t.stopError ? "in" : "after") << " the free text after the settings; ";
    if (t.passLines.size() > 1)
      out_ << "the reading ends here\n";
    else if (noNumbers_ > 0)
      out_ << "the whole file was read, but " << noNumbers_ << (noNumbers_ == 1 ? " number line holds" : " number lines hold")
           << " no number\n";
    else
      out_ << "the whole file was read\n";
    return fine_;
  }
  out_ << StopReason(t) << "; reading stopped, " << Range(t.stopSetting, t.stopElement);
  out_ << (t.stopPass > 1 ? " keep the values of pass " + std::to_string(t.stopPass - 1) : " keep their start state")
       << "\n";
  return fine_ = false;
}

// Says which settings the reading did not get to: "settings 6 to 34",
// "greeting lines 2 to 3 and settings 17 to 34".
std::string Checker::Range(int setting, int element) const {
  std::string range;
  int first = setting;
  if (element > 0) {
    const TextList& list = setting == kSetInitCommands    ? c_.initCommands
                           : setting == kSetAlertPrefixes ? c_.alertPrefixes
                                                          : c_.greetingLines;
    range = ItemsName(setting, element, std::max(element, list.Upper())) + " and ";
    first = setting + 1;
  }
  if (first == kLastSetting) return range + "setting " + std::to_string(first);
  return range + "settings " + std::to_string(first) + " to " + std::to_string(kLastSetting);
}

// Returns the last value the reading took for an item, or null.
const DataFileTrace::Value* Checker::Find(int setting, int element) const {
  if (!trace_) return nullptr;
  const DataFileTrace::Value* found = nullptr;
  for (const DataFileTrace::Value& v : trace_->values)
    if (v.setting == setting && v.element == element) found = &v;
  return found;
}

// Prints one item: where it came from, its name, its value and a note.
void Checker::Line(int setting, int element, const std::string& value, std::string note, bool numeric) {
  const DataFileTrace::Value* v = Find(setting, element);
  if (numeric && v && !BeginsWithNumber(v->text)) {
    note = "the line " + Quote(v->text) + " holds no number, so it counts as 0" + (note.empty() ? "" : "; " + note);
    fine_ = false;
    ++noNumbers_;
  }
  out_ << (v ? Where(v->line) : trace_ ? "start state: " : "default: ") << setting << " "
       << ItemName(setting, element) << ": " << value;
  if (!note.empty()) out_ << "; " << note;
  out_ << "\n";
}

void Checker::Text(int setting, const std::string& text, const char* ifEmpty) {
  Line(setting, 0, Quote(text), text.empty() && ifEmpty ? ifEmpty : "");
}

void Checker::Char(int setting, const std::string& field, const char* ifNul) {
  bool nul = field.empty() || field[0] == '\0';
  Line(setting, 0, CharValue(field), nul && ifNul ? ifNul : "", true);
}

// Prints a list's count and the elements its readers use.
void Checker::List(int setting, double count, const TextList& list, const char* items, const char* ifNone) {
  int used = static_cast<int>(std::min<double>(RoundHalfEven(count), list.Upper()));
  std::string value = Plain(count);
  if (!list.Created())
    value += " (no list)";
  else if (used < 1)
    value += std::string(" (no ") + items + ")";
  else
    value += std::string(" (") + items + " 1 to " + std::to_string(used) + ")";
  Line(setting, 0, value, used < 1 ? ifNone : "", true);
  for (int i = 1; i <= used; ++i) Line(setting, i, Quote(list.Get(i)));
}

void Checker::Pause(int setting, double count) {
  std::string length = PauseLength(count);
  Line(setting, 0, Plain(count) + " (" + length + ")",
       length == "no pause" ? "the TNC may miss commands sent without a pause" : "", true);
}

void Checker::IdleLimit() {
  double limit = c_.idleLimit;
  std::string value = Plain(limit) + " loop passes";
  std::string note;
  if (limit < 1) {
    note = "the Terminal Mode screen blanks on every pass, so no TNC output stays in view, "
           "and a silent caller is cut off at once";
  } else {
    char text[64];
    std::snprintf(text, sizeof text, " (the idle screen blanks after about %.0f s of quiet)",
                  (std::floor(limit) + 1) / 100);
    value += text;
  }
  Line(kSetIdleLimit, 0, value, note, true);
}

void Checker::FunctionKey(int key) {
  int setting = kSetFunctionKey1 + key - 1;
  const DataFileTrace::Value* v = Find(setting, 0);
  std::string note;
  if (v && v->text.size() > Keyboard::kFunctionKeyLength)
    note = "cut to 15 characters from " + std::to_string(v->text.size());
  Line(setting, 0, Quote(keyboard_.FunctionKeyText(key)), note);
}

}  // namespace

int CheckDataFile(FileSystem& fs, const std::string& name, std::ostream& out) {
  FileChannels files(fs);
  NoKeys keys;
  SystemClock clock;  // never waited on: the keyboard only keeps the key texts
  Keyboard keyboard(keys, clock);
  StationConfig config;
  std::string detail;
  if (int error = OpenDataFile(files, name, &detail)) {
    out << name << ": cannot be opened (" << OpenFailure(error, detail)
        << "); the start-up uses the built-in defaults\n";
    ApplyDefaults(config, keyboard);
    std::string oldPort = config.portSpec;
    DeriveSettings(config);
    Checker(name, out, config, keyboard, oldPort, nullptr).Settings();
    return 1;
  }
  DataFileTrace trace;
  {
    ScopeGuard close([&] { files.Close(kDataChannel); });
    DataFileReader(files, config, keyboard, &trace).ReadPasses();
  }
  std::string oldPort = config.portSpec;
  DeriveSettings(config);
  Checker checker(name, out, config, keyboard, oldPort, &trace);
  checker.Settings();
  return checker.Ending() ? 0 : 1;
}

}  // namespace dorvale
