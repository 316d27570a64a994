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
#include <sstream>

#include "base/basic_number.h"
#include "base/errors.h"
#include "base/scope_guard.h"
#include "console/file_channels.h"
#include "console/keyboard.h"
#include "link/port_spec.h"
#include "shell/data_file.h"
#include "state/station_config.h"

namespace dorvale {
namespace {

// The keyboard of a station that is only read, never run.
class NoKeys : public KeySource {
 public:
  std::string NextKey() override { return {}; }
  bool Ready() override { return false; }
};

// Returns the number of the last setting before the free text.
int LastSetting() {
  std::span<const DataSetting> settings = DataSettings();
  int last = 0;
  for (std::size_t i = 0; i < settings.size(); ++i)
    if (settings[i].kind != SettingKind::kFreeText) last = static_cast<int>(i) + 1;
  return last;
}

// Names a setting as the documentation of the data file does.
std::string SettingName(int setting) {
  const DataSetting* row = FindDataSetting(setting);
  return row ? row->name : "";
}

// Names elements `first` to `last` of a list setting ("beacon prefix 2",
// "greeting lines 2 to 3").
std::string ItemsName(int setting, int first, int last) {
  bool one = first == last;
  const DataSetting* row = FindDataSetting(setting);
  const char* item = row ? (one ? row->element : row->elements) : nullptr;
  return std::string(item ? item : "") + " " + std::to_string(first) +
         (one ? "" : " to " + std::to_string(last));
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

// Tells what a pause count sleeps, held at `most` passes.
std::string PauseLength(double count, double most) {
  double passes = RoundHalfEven(count);
  if (!(passes >= 1)) return "no pause";
  char text[64];
  if (passes > most) {
    std::snprintf(text, sizeof text, "held at %.0f: %.4g s", most, most / 1e4);
    return text;
  }
  std::snprintf(text, sizeof text, "%.4g s", passes / 1e4);
  return text;
}

// Says why the reading ended, in the operator's words.
std::string StopReason(const DataFileTrace& t) {
  switch (t.stopError) {
    case kInputPastEndOfFile: return "the file ends";
    case kOverflow:
      return "the number " + Plain(NumberValue(t.stopText)) +
             " does not fit a whole number from -32768 to 32767";
    case kIllegalFunctionCall:
      if (t.stopDetail == "list created twice")
        return "the list of " + SettingName(t.stopSetting) + " cannot be made a second time";
      return t.stopDetail;
    case kOutOfMemory: return "the list of " + SettingName(t.stopSetting) + " is too large for memory";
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

// Returns the call that `command` sets in the TNC when it is not
// `stationCall` (case aside), else empty. The PK-232 takes a command by any
// abbreviation down to the capitals of its name, here MYcall.
std::string OtherCallSetBy(const std::string& command, const std::string& stationCall) {
  std::istringstream words(command);
  std::string name, call;
  words >> name >> call;
  for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  bool setsCall = name.size() >= 2 && std::string_view("MYCALL").substr(0, name.size()) == name;
  if (!setsCall || call.empty()) return {};
  std::string upper = call, station = stationCall;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (char& ch : station) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return upper == station ? "" : call;
}

class Checker {
 public:
  Checker(const std::string& name, std::ostream& out, const StationConfig& c, const Keyboard& keyboard,
          const DataFileTrace* trace, const std::optional<std::string>& portOverride)
      : name_(name), out_(out), c_(c), keyboard_(keyboard), trace_(trace), portOverride_(portOverride) {}

  // Prints every setting in the order of the file.
  void Settings();
  // Prints the passes and the end of the reading; true when the whole file
  // was read as intended.
  bool Ending();
  bool fine() const { return fine_; }
  std::string Buts() const;

 private:
  void Setting(int setting, const DataSetting& row);
  const DataFileTrace::Value* Find(int setting, int element) const;
  std::string Where(int line) const { return name_ + ":" + std::to_string(line) + ": "; }
  void Line(int setting, int element, const std::string& value, std::string note = {}, bool numeric = false);
  void Text(int setting, const DataSetting& row);
  void Char(int setting, const DataSetting& row);
  void Number(int setting, const DataSetting& row);
  void List(int setting, const DataSetting& row);
  std::string CallNote(const std::string& command);
  std::string PortNote() const;
  bool PortIsAgw() const;
  void Pause(int setting, const DataSetting& row);
  void IdleLimit(int setting, const DataSetting& row);
  void FunctionKey(int setting, const DataSetting& row);
  std::string Range(int setting, int element) const;

  std::string name_;
  std::ostream& out_;
  const StationConfig& c_;
  const Keyboard& keyboard_;
  const DataFileTrace* trace_;
  std::optional<std::string> portOverride_;
  bool fine_ = true;
  int noNumbers_ = 0;
  int otherCalls_ = 0;
};

// Returns a setting's note when its value is odd as its row says: `empty`
// tells whether the value does nothing (as its kind counts emptiness),
// `value` is a number's.
std::string NoteIf(const DataSetting& row, bool empty, double value = 0) {
  bool odd = false;
  switch (row.noteWhen) {
    case NoteWhen::kEmpty: odd = empty; break;
    case NoteWhen::kZero: odd = value == 0; break;
    case NoteWhen::kBelowOne: odd = value < 1; break;
    case NoteWhen::kAlways: odd = true; break;
  }
  return odd && row.note ? row.note : "";
}

void Checker::Settings() {
  std::span<const DataSetting> settings = DataSettings();
  for (std::size_t i = 0; i < settings.size(); ++i) Setting(static_cast<int>(i) + 1, settings[i]);
}

void Checker::Setting(int setting, const DataSetting& row) {
  switch (row.kind) {
    case SettingKind::kText: Text(setting, row); break;
    case SettingKind::kCharacter: Char(setting, row); break;
    case SettingKind::kNumber:
    case SettingKind::kScaled:
      if (row.checkAs == CheckAs::kPause)
        Pause(setting, row);
      else if (row.checkAs == CheckAs::kIdleLimit)
        IdleLimit(setting, row);
      else
        Number(setting, row);
      break;
    case SettingKind::kList: List(setting, row); break;
    case SettingKind::kFunctionKey: FunctionKey(setting, row); break;
    case SettingKind::kFreeText: break;  // never shown
  }
}

bool Checker::Ending() {
  const DataFileTrace& t = *trace_;
  for (std::size_t pass = 1; pass < t.passLines.size(); ++pass) {
    out_
        << Where(t.passLines[pass]) << "pass " << pass + 1
        << " begins: more lines follow the 1000 lines of free text, so the settings are read again from here\n";
    fine_ = false;
  }
  const DataSetting* stopped = FindDataSetting(t.stopSetting);
  bool normalEnd = t.stopError == 0 ||
                   (t.stopError == kInputPastEndOfFile && stopped && stopped->kind == SettingKind::kFreeText);
  if (t.stopLine == 0) {
    out_ << name_ << ": the file is empty; every setting keeps its start state\n";
    return fine_ = false;
  }
  out_ << Where(t.stopLine);
  if (normalEnd) {
    out_ << "the file ends " << (t.stopError ? "in" : "after") << " the free text after the settings; ";
    if (t.passLines.size() > 1)
      out_ << "the reading ends here\n";
    else
      out_ << "the whole file was read" << Buts() << "\n";
    return fine_;
  }
  out_ << StopReason(t) << "; reading stopped, " << Range(t.stopSetting, t.stopElement);
  out_ << (t.stopPass > 1 ? " keep the values of pass " + std::to_string(t.stopPass - 1)
                          : " keep their start state")
       << "\n";
  return fine_ = false;
}

// Lists what was read but is wrong: ", but 1 number line holds no number".
std::string Checker::Buts() const {
  std::vector<std::string> buts;
  if (noNumbers_ > 0)
    buts.push_back(std::to_string(noNumbers_) +
                   (noNumbers_ == 1 ? " number line holds" : " number lines hold") + " no number");
  if (otherCalls_ > 0)
    buts.push_back(std::to_string(otherCalls_) +
                   (otherCalls_ == 1 ? " initialisation command sets" : " initialisation commands set") +
                   " a call other than the station call");
  std::string text;
  for (std::size_t i = 0; i < buts.size(); ++i) text += (i == 0 ? ", but " : " and ") + buts[i];
  return text;
}

// Notes an initialisation command that gives the TNC a call of its own:
// MYCALL or any of its abbreviations down to MY, in any case, followed by
// a call. Alone it only asks the TNC for the call.
std::string Checker::CallNote(const std::string& command) {
  std::string call = OtherCallSetBy(command, c_.stationCall);
  if (call.empty()) return {};
  fine_ = false;
  ++otherCalls_;
  return "the TNC would identify as " + call + ", not as the station call " + Quote(c_.stationCall) +
         " (setting 1)";
}

// Says whether the serial port can be opened, and what --port gives instead.
std::string Checker::PortNote() const {
  std::string note;
  try {
    PortSpec port = ParsePortSpec(c_.portSpecAlt);
    if (port.IsAgw())
      note = "the AGW server at " + port.host + " port " + std::to_string(port.tcpPort) + ", radio port " +
             std::to_string(port.radioPort) + ", is driven as a PK-232";
  } catch (const BasicError& e) {
    note = std::string("the serial port cannot be opened: ") + e.what();
  }
  if (portOverride_)
    note = "for this run --port gives " + Quote(*portOverride_) + " instead" +
           (note.empty() ? "" : "; without it " + note);
  return note;
}

// Says which settings the reading did not get to: "settings 6 to 34",
// "greeting lines 2 to 3 and settings 17 to 34".
std::string Checker::Range(int setting, int element) const {
  std::string range;
  int first = setting;
  if (element > 0) {
    const DataSetting* row = FindDataSetting(setting);
    int upper = row && row->list ? (c_.*row->list).Upper() : element;
    range = ItemsName(setting, element, std::max(element, upper)) + " and ";
    first = setting + 1;
  }
  int last = LastSetting();
  if (first == last) return range + "setting " + std::to_string(first);
  return range + "settings " + std::to_string(first) + " to " + std::to_string(last);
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
    note = "the line " + Quote(v->text) + " holds no number, so it counts as 0" +
           (note.empty() ? "" : "; " + note);
    fine_ = false;
    ++noNumbers_;
  }
  out_ << (v        ? Where(v->line)
           : trace_ ? "start state: "
                    : "default: ")
       << setting << " " << ItemName(setting, element) << ": " << value;
  if (!note.empty()) out_ << "; " << note;
  out_ << "\n";
}

void Checker::Text(int setting, const DataSetting& row) {
  const std::string& text = c_.*row.text;
  Line(setting, 0, Quote(text), row.checkAs == CheckAs::kPort ? PortNote() : NoteIf(row, text.empty()));
}

void Checker::Char(int setting, const DataSetting& row) {
  const std::string& field = c_.*row.text;
  bool nul = field.empty() || field[0] == '\0';
  if (row.checkAs == CheckAs::kCommandChar && !nul && field != "\x03" && PortIsAgw()) {
    // The PK-232 the agw: port makes knows Ctrl-C alone, as one fresh from the factory.
    Line(setting, 0, CharValue(field), "the agw: port's TNC takes only 3 (Ctrl-C) for command mode", true);
    fine_ = false;
    return;
  }
  Line(setting, 0, CharValue(field), NoteIf(row, nul), true);
}

// Whether the port this run opens is an AGW server's.
bool Checker::PortIsAgw() const {
  try {
    return ParsePortSpec(portOverride_ ? *portOverride_ : c_.portSpecAlt).IsAgw();
  } catch (const BasicError&) {
    return false;
  }
}

void Checker::Number(int setting, const DataSetting& row) {
  double value = row.number.Get(c_);
  Line(setting, 0, Plain(value), NoteIf(row, false, value), true);
}

// Prints a list's count and the elements its readers use.
void Checker::List(int setting, const DataSetting& row) {
  double count = row.number.Get(c_);
  const TextList& list = c_.*row.list;
  int used = static_cast<int>(std::min<double>(RoundHalfEven(count), list.Upper()));
  std::string value = Plain(count);
  if (!list.Created())
    value += " (no list)";
  else if (used < 1)
    value += std::string(" (no ") + row.counted + ")";
  else
    value += std::string(" (") + row.counted + " 1 to " + std::to_string(used) + ")";
  Line(setting, 0, value, NoteIf(row, used < 1), true);
  for (int i = 1; i <= used; ++i)
    Line(setting, i, Quote(list.Get(i)), row.checkAs == CheckAs::kTncCommands ? CallNote(list.Get(i)) : "");
}

void Checker::Pause(int setting, const DataSetting& row) {
  double count = row.number.Get(c_);
  std::string length = PauseLength(count, row.most);
  Line(setting, 0, Plain(count) + " (" + length + ")", NoteIf(row, length == "no pause"), true);
}

void Checker::IdleLimit(int setting, const DataSetting& row) {
  double limit = row.number.Get(c_);
  std::string value = Plain(limit) + " loop passes";
  std::string note = NoteIf(row, false, limit);
  if (note.empty()) {  // a limit that gets a note has no quiet to tell of
    char text[64];
    std::snprintf(text, sizeof text, " (the idle screen blanks after about %.0f s of quiet)",
                  (std::floor(limit) + 1) / 100);
    value += text;
  }
  Line(setting, 0, value, note, true);
}

void Checker::FunctionKey(int setting, const DataSetting& row) {
  const DataFileTrace::Value* v = Find(setting, 0);
  std::string note;
  if (v && v->text.size() > Keyboard::kFunctionKeyLength)
    note = "cut to 15 characters from " + std::to_string(v->text.size());
  Line(setting, 0, Quote(keyboard_.FunctionKeyText(row.key)), note);
}

}  // namespace

int CheckDataFile(FileSystem& fs, Clock& clock, const std::string& name, std::ostream& out,
                  const CheckContext& context) {
  if (!context.stationDirectory.empty())
    out << "station directory: " << context.stationDirectory << " (" << context.stationFrom << ")\n";
  FileChannels files(fs);
  NoKeys keys;
  Keyboard keyboard(keys, clock);
  StationConfig config;
  std::string detail;
  if (int error = OpenDataFile(files, name, &detail)) {
    out << name << ": cannot be opened (" << OpenFailure(error, detail)
        << "); the start-up uses the built-in defaults\n";
    ApplyDefaults(config, keyboard);
    Checker(name, out, config, keyboard, nullptr, context.port).Settings();
    return 1;
  }
  // The settings are shown as read, before the values derived from them:
  // item 3 is still the file's own line, not the copy of item 4.
  DataFileTrace trace;
  {
    ScopeGuard close([&] { files.Close(kDataChannel); });
    DataFileReader(files, config, keyboard, &trace).ReadPasses();
  }
  Checker checker(name, out, config, keyboard, &trace, context.port);
  checker.Settings();
  return checker.Ending() ? 0 : 1;
}

}  // namespace dorvale
