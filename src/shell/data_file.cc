#include "shell/data_file.h"

#include <cstdio>

#include "base/basic_number.h"
#include "base/errors.h"
#include "console/screen_routines.h"
#include "state/pauses.h"

namespace dorvale {
namespace {

using Kind = SettingKind;
using C = StationConfig;

// The defaults' station call, which their third initialisation command sets
// in the TNC.
constexpr const char* kDefaultCall = "PK232";
constexpr const char* kEmptyCommand = "the TNC is sent an empty line instead";
constexpr const char* kNoAlert = "no beacon can raise the mail alert";
constexpr const char* kNoPause = "the TNC may miss commands sent without a pause";

// Writes a number as the operator wrote it, without the screen's blanks.
std::string PlainNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

// Rounds a list count; negative counts end the reading.
int ListUpper(double count) {
  int upper = RoundToInteger(count);
  if (upper < 0) throw BasicError(kIllegalFunctionCall, "count " + PlainNumber(count) + " is negative");
  return upper;
}

}  // namespace

// One row a setting, in the order of the file. A new setting is a row here
// and its member in StationConfig; the reader, the defaults and the check
// take it from the row.
std::span<const DataSetting> DataSettings() {
  // One row a setting, laid out by hand so that a row reads as one.
  // clang-format off
  static const DataSetting kSettings[] = {
      {.name = "station call", .text = &C::stationCall, .defaultText = kDefaultCall,
       .note = "the menu title reads \" MAILBOX\" and receipts name no station"},
      {.name = "owner call", .text = &C::ownerCall, .defaultText = "N0CALL", .note = kNoAlert},
      {.name = "old port line", .text = &C::portSpec, .defaultText = "COM1:1200,E,7,1,CS60000,RB15360",
       .note = "never used: the port is the next setting", .noteWhen = NoteWhen::kAlways},
      {.name = "serial port", .text = &C::portSpecAlt, .defaultText = "COM1:1200,N,8,1,CS60000,RB15360",
       .checkAs = CheckAs::kPort},
      {.name = "restart command", .text = &C::cmdRestart, .defaultText = "RESTART", .note = kEmptyCommand},
      {.kind = Kind::kCharacter, .name = "command character", .text = &C::commandChar, .defaultNumber = 3,
       .least = 0, .most = 255, .note = "the TNC cannot be put into command mode",
       .checkAs = CheckAs::kCommandChar},
      {.name = "disconnect command", .text = &C::cmdDisconnect, .defaultText = "D", .note = kEmptyCommand},
      {.name = "converse command", .text = &C::cmdConverse, .defaultText = "CONV", .note = kEmptyCommand},
      {.name = "transparent command", .text = &C::cmdTransparent, .defaultText = "T", .note = kEmptyCommand},
      {.name = "disconnect text", .text = &C::disconnectText, .defaultText = "*** DISCONNECTED"},
      {.kind = Kind::kCharacter, .name = "XON character", .text = &C::xonChar, .defaultNumber = 17,
       .least = 0, .most = 255},
      {.kind = Kind::kCharacter, .name = "XOFF character", .text = &C::xoffChar, .defaultNumber = 19,
       .least = 0, .most = 255},
      {.kind = Kind::kList, .name = "initialisation commands", .element = "initialisation command",
       .elements = "initialisation commands", .counted = "commands", .number = {.real = &C::initCount},
       .list = &C::initCommands, .defaultNumber = 5,
       .defaultElements = {"*", "ECHO OFF", std::string("MY ") + kDefaultCall, "AWLEN 8", "PARITY 0"},
       .note = "Initialize TNC sends no initialisation commands", .checkAs = CheckAs::kTncCommands},
      {.kind = Kind::kList, .name = "beacon prefixes", .element = "beacon prefix", .elements = "beacon prefixes",
       .counted = "prefixes", .number = {.single = &C::alertCount}, .list = &C::alertPrefixes,
       .defaultNumber = 2, .defaultElements = {"Varnholt BBS ", "Mail"}, .spareElements = 1, .note = kNoAlert},
      {.kind = Kind::kNumber, .name = "call column", .number = {.single = &C::callColumn}, .defaultNumber = 18,
       .note = "a caller's call cannot be found in the TNC's connect line", .noteWhen = NoteWhen::kBelowOne},
      {.kind = Kind::kList, .name = "greeting lines", .element = "greeting line", .elements = "greeting lines",
       .counted = "lines", .number = {.integer = &C::greetingCount}, .list = &C::greetingLines,
       .defaultNumber = 3,
       .defaultElements = {"Ready to receive mail!", "For ASCII END text with /EX as the last line",
                           "For binary file send  /B FILENAME.EXT  now!"},
       .note = "callers are not greeted"},
      {.name = "receipt text", .text = &C::receivedAtText, .defaultText = "MAIL RECEIVED AT "},
      {.kind = Kind::kNumber, .name = "speed factor", .number = {.real = &C::speedFactor}, .defaultNumber = 5,
       .note = "every pause read after it is 0", .noteWhen = NoteWhen::kZero},
      {.kind = Kind::kNumber, .name = "pause unit", .number = {.real = &C::pauseUnit}, .defaultNumber = 100,
       .note = "not used", .noteWhen = NoteWhen::kAlways},
      {.kind = Kind::kScaled, .name = "short pause", .number = {.real = &C::pauseShort}, .defaultNumber = 100,
       .most = kMaxPausePasses, .note = kNoPause, .checkAs = CheckAs::kPause},
      {.kind = Kind::kScaled, .name = "medium pause", .number = {.real = &C::pauseMedium}, .defaultNumber = 500,
       .most = kMaxPausePasses, .note = kNoPause, .checkAs = CheckAs::kPause},
      {.kind = Kind::kScaled, .name = "long pause", .number = {.real = &C::pauseLong}, .defaultNumber = 5000,
       .most = kMaxPausePasses, .note = kNoPause, .checkAs = CheckAs::kPause},
      {.kind = Kind::kScaled, .name = "idle limit", .number = {.real = &C::idleLimit}, .defaultNumber = 6000,
       .note = "the Terminal Mode screen blanks on every pass, so no TNC output stays in view, "
               "and a silent caller is cut off at once",
       .noteWhen = NoteWhen::kBelowOne, .checkAs = CheckAs::kIdleLimit},
      {.name = "status prefix", .text = &C::statusPrefix, .defaultText = "***",
       .note = "no TNC status line is recognised, so callers are never answered"},
      {.kind = Kind::kFunctionKey, .name = "F1", .key = 1, .defaultText = "ENTER"},
      {.kind = Kind::kFunctionKey, .name = "F2", .key = 2, .defaultText = "UP TO"},
      {.kind = Kind::kFunctionKey, .name = "F3", .key = 3, .defaultText = "15 CHARACTERS"},
      {.kind = Kind::kFunctionKey, .name = "F4", .key = 4, .defaultText = "PER KEY"},
      {.kind = Kind::kFunctionKey, .name = "F5", .key = 5, .defaultText = "FIVE"},
      {.kind = Kind::kFunctionKey, .name = "F6", .key = 6, .defaultText = "SIX"},
      {.kind = Kind::kFunctionKey, .name = "F7", .key = 7, .defaultText = "SEVEN"},
      {.kind = Kind::kFunctionKey, .name = "F8", .key = 8, .defaultText = "EIGHT"},
      {.kind = Kind::kFunctionKey, .name = "F9", .key = 9, .defaultText = "NINE"},
      {.kind = Kind::kFunctionKey, .name = "F10", .key = 10},  // the defaults leave F10 empty
      {.kind = Kind::kFreeText, .name = "free text", .element = "free-text line", .elements = "free-text lines",
       .most = 1000},
  };
  // clang-format on
  return kSettings;
}

const DataSetting* FindDataSetting(int n) {
  std::span<const DataSetting> settings = DataSettings();
  if (n < 1 || n > static_cast<int>(settings.size())) return nullptr;
  return &settings[static_cast<std::size_t>(n) - 1];
}

double NumberMember::Get(const StationConfig& c) const {
  if (real) return c.*real;
  if (single) return c.*single;
  return c.*integer;
}

void NumberMember::Set(StationConfig& c, double value) const {
  if (real)
    c.*real = value;
  else if (single)
    c.*single = static_cast<float>(value);
  else
    c.*integer = RoundToInteger(value);
}

double NumberMember::Kept(double value) const { return single ? static_cast<float>(value) : value; }

void DataFileReader::ReadPasses() {
  try {
    while (!files_.AtEndOfFile(kDataChannel)) {
      ++pass_;
      if (trace_) trace_->passLines.push_back(line_ + 1);
      ReadPass();
    }
    Stop(0, "");
  } catch (const BasicError& e) {
    // The end of the file, or a value that cannot be taken: what was read
    // so far stands, the rest keeps its start state.
    Stop(e.number(), e.detail());
  } catch (const std::bad_alloc&) {
    Stop(kOutOfMemory, "a list too large for memory");
  }
}

std::string DataFileReader::ReadConfigLine() {
  for (;;) {
    std::string line = files_.ReadLine(kDataChannel);
    ++line_;
    if (line.compare(0, 3, "REM") != 0) return text_ = line;
  }
}

// Reads one pass: every setting in file order, the free text last.
void DataFileReader::ReadPass() {
  std::span<const DataSetting> settings = DataSettings();
  for (std::size_t i = 0; i < settings.size(); ++i) Read(static_cast<int>(i) + 1, settings[i]);
}

// Reads the line, or lines, of one setting. A value is noted as taken only
// once it is stored, so a line that cannot be taken leaves the member as it
// was.
void DataFileReader::Read(int setting, const DataSetting& row) {
  StationConfig& c = config_;
  switch (row.kind) {
    case SettingKind::kText: c.*row.text = ReadFor(setting); break;
    case SettingKind::kCharacter: {
      double value = NumberValue(ReadFor(setting));
      int code = RoundToInteger(value);
      if (code < row.least || code > row.most)
        throw BasicError(kIllegalFunctionCall, "character code " + PlainNumber(value) + " is outside " +
                                                   PlainNumber(row.least) + " to " + PlainNumber(row.most));
      c.*row.text = std::string(1, static_cast<char>(code));
      break;
    }
    case SettingKind::kNumber: row.number.Set(c, NumberValue(ReadFor(setting))); break;
    case SettingKind::kScaled: row.number.Set(c, NumberValue(ReadFor(setting)) * c.speedFactor); break;
    case SettingKind::kList: ReadList(setting, row); return;  // it notes its own lines
    case SettingKind::kFunctionKey: keyboard_.SetFunctionKey(row.key, ReadFor(setting)); break;
    case SettingKind::kFreeText:
      for (int dropped = 1; dropped <= row.most; ++dropped) ReadFor(setting, dropped);
      return;  // dropped, not taken
  }
  Took();
}

// Reads the next line for element `element` of a setting (0 for the
// setting itself), noting where the reading is.
std::string DataFileReader::ReadFor(int setting, int element) {
  setting_ = setting;
  element_ = element;
  return ReadConfigLine();
}

// Notes that the line just read is now the value of the current setting.
void DataFileReader::Took() {
  if (trace_) trace_->values.push_back({setting_, element_, line_, pass_, text_});
}

// Reads a list's count and then its elements. The count is kept only once
// its list exists, so a second pass never leaves a count beyond the list the
// first pass made.
void DataFileReader::ReadList(int setting, const DataSetting& row) {
  double count = row.number.Kept(NumberValue(ReadFor(setting)));
  int upper = ListUpper(count);
  TextList& list = config_.*row.list;
  list.Create(upper);
  row.number.Set(config_, count);
  Took();
  for (int i = 1; i <= upper; ++i) {
    list.Set(i, ReadFor(setting, i));
    Took();
  }
}

// Notes where and why the reading ended.
void DataFileReader::Stop(int error, const std::string& detail) {
  if (!trace_) return;
  DataFileTrace& t = *trace_;
  t.stopSetting = error ? setting_ : 0;
  t.stopElement = error ? element_ : 0;
  t.stopLine = line_;
  t.stopPass = pass_;
  t.stopError = error;
  t.stopDetail = detail;
  t.stopText = text_;
}

void LoadStationConfig(Station& s) {
  if (OpenDataFile(s.con.files, kDataFileName) == 0) {
    ReadDataFile(s);
    s.con.files.Close(kDataChannel);
  } else {
    ApplyDefaults(s);
  }
  DeriveSettings(s);
}

int OpenDataFile(FileChannels& files, std::string_view name, std::string* detail) {
  try {
    files.Open(name, kDataChannel, FileMode::kInput);
  } catch (const BasicError& e) {
    if (detail) *detail = e.detail();
    return e.number();
  }
  return 0;
}

void ReadDataFile(Station& s) {
  s.screen().SetCursor(15, 25);
  s.screen().PrintText("Reading data file DORV6.DAT");
  DataFileReader(s.con.files, s.config, s.con.keyboard).ReadPasses();
}

void ApplyDefaults(Station& s) { ApplyDefaults(s.config, s.con.keyboard); }

void ApplyDefaults(StationConfig& c, Keyboard& keyboard) {
  for (const DataSetting& row : DataSettings()) {
    switch (row.kind) {
      case SettingKind::kText:
        if (row.defaultText) c.*row.text = row.defaultText;
        break;
      case SettingKind::kCharacter: c.*row.text = std::string(1, static_cast<char>(row.defaultNumber)); break;
      case SettingKind::kNumber: row.number.Set(c, row.defaultNumber); break;
      case SettingKind::kScaled: row.number.Set(c, row.defaultNumber * c.speedFactor); break;
      case SettingKind::kList: {
        row.number.Set(c, row.defaultNumber);
        TextList& list = c.*row.list;
        list = TextList();
        list.Create(ListUpper(row.defaultNumber) + row.spareElements);
        for (std::size_t i = 0; i < row.defaultElements.size(); ++i)
          list.Set(static_cast<int>(i) + 1, row.defaultElements[i]);
        break;
      }
      case SettingKind::kFunctionKey:
        if (row.defaultText) keyboard.SetFunctionKey(row.key, row.defaultText);
        break;
      case SettingKind::kFreeText: break;
    }
  }
}

void DeriveSettings(Station& s) {
  DeriveSettings(s.config);
  s.session.fileSeq = 100;
  s.session.mailSessionOpen = 0;
}

void DeriveSettings(StationConfig& c) {
  c.mailStatusHead = "Mail Mode>  Waiting for Mail for   ";
  c.mailStatusTail = "   hit Alt Q to return to menu";
  c.portSpec = c.portSpecAlt;
  c.ownerCallFirst = c.ownerCall.substr(0, 1);
  c.ownerCallLength = static_cast<float>(c.ownerCall.size());
  c.blankLine = kBlankLine;
  c.crlf = "\r\n";
}

}  // namespace dorvale
