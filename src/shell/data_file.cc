#include "shell/data_file.h"

#include <cstdio>

#include "console/basic_number.h"
#include "console/errors.h"
#include "console/screen_routines.h"

namespace dorvale {
namespace {

constexpr int kDroppedLines = 1000;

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

// Reads one pass of settings, then the lines of free text after them.
void DataFileReader::ReadPass() {
  StationConfig& c = config_;
  Text(kSetStationCall, c.stationCall);
  Text(kSetOwnerCall, c.ownerCall);
  Text(kSetUnusedPort, c.portSpec);
  Text(kSetPort, c.portSpecAlt);
  Text(kSetRestart, c.cmdRestart);
  Char(kSetCommandChar, c.commandChar);
  Text(kSetDisconnect, c.cmdDisconnect);
  Text(kSetConverse, c.cmdConverse);
  Text(kSetTransparent, c.cmdTransparent);
  Text(kSetDisconnectText, c.disconnectText);
  Char(kSetXon, c.xonChar);
  Char(kSetXoff, c.xoffChar);

  CountedList(kSetInitCommands, c.initCount, c.initCommands);
  CountedList(kSetAlertPrefixes, c.alertCount, c.alertPrefixes);
  Number(kSetCallColumn, c.callColumn);

  At(kSetGreetingLines);
  int greetingUpper = ListUpper(NumberValue(ReadConfigLine()));
  c.greetingLines.Create(greetingUpper);
  c.greetingCount = static_cast<std::int16_t>(greetingUpper);
  Took();
  ListElements(kSetGreetingLines, c.greetingLines, greetingUpper);

  Text(kSetReceivedAt, c.receivedAtText);
  Number(kSetSpeedFactor, c.speedFactor);
  Number(kSetPauseUnit, c.pauseUnit);
  Scaled(kSetPauseShort, c.pauseShort);
  Scaled(kSetPauseMedium, c.pauseMedium);
  Scaled(kSetPauseLong, c.pauseLong);
  Scaled(kSetIdleLimit, c.idleLimit);
  Text(kSetStatusPrefix, c.statusPrefix);
  for (int key = 1; key <= Keyboard::kFunctionKeys; ++key) {
    At(kSetFunctionKey1 + key - 1);
    keyboard_.SetFunctionKey(key, ReadConfigLine());
    Took();
  }

  for (int dropped = 0; dropped < kDroppedLines; ++dropped) {
    At(kSetFreeText, dropped + 1);
    ReadConfigLine();
  }
}

// Notes which value the next line is read for.
void DataFileReader::At(int setting, int element) {
  setting_ = setting;
  element_ = element;
}

// Notes that the line just read is now the value of the current setting.
void DataFileReader::Took() {
  if (trace_) trace_->values.push_back({setting_, element_, line_, pass_, text_});
}

void DataFileReader::Text(int setting, std::string& field) {
  At(setting);
  field = ReadConfigLine();
  Took();
}

template <typename T>
void DataFileReader::Number(int setting, T& field) {
  At(setting);
  field = static_cast<T>(NumberValue(ReadConfigLine()));
  Took();
}

// Reads a pause count, multiplied by the speed factor read before it.
void DataFileReader::Scaled(int setting, double& field) {
  At(setting);
  field = NumberValue(ReadConfigLine()) * config_.speedFactor;
  Took();
}

// Reads a character code and makes it a one-character text.
void DataFileReader::Char(int setting, std::string& field) {
  At(setting);
  double value = NumberValue(ReadConfigLine());
  int code = RoundToInteger(value);
  if (code < 0 || code > 255)
    throw BasicError(kIllegalFunctionCall, "character code " + PlainNumber(value) + " is outside 0 to 255");
  field = std::string(1, static_cast<char>(code));
  Took();
}

// Reads a list's count and then its elements. The count is kept only once
// its list exists, so a second pass never leaves a count beyond the list the
// first pass made.
template <typename Count>
void DataFileReader::CountedList(int setting, Count& count, TextList& list) {
  At(setting);
  Count value = static_cast<Count>(NumberValue(ReadConfigLine()));
  int upper = ListUpper(value);
  list.Create(upper);
  count = value;
  Took();
  ListElements(setting, list, upper);
}

// Reads elements 1 to `upper` of a list that has just been created.
void DataFileReader::ListElements(int setting, TextList& list, int upper) {
  for (int i = 1; i <= upper; ++i) {
    At(setting, i);
    list.Set(i, ReadConfigLine());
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
  c.stationCall = "PK232";
  c.ownerCall = "N0CALL";
  c.portSpec = "COM1:1200,E,7,1,CS60000,RB15360";
  c.portSpecAlt = "COM1:1200,N,8,1,CS60000,RB15360";
  c.cmdRestart = "RESTART";
  c.commandChar = std::string(1, '\x03');
  c.cmdDisconnect = "D";
  c.cmdConverse = "CONV";
  c.cmdTransparent = "T";
  c.disconnectText = "*** DISCONNECTED";
  c.xonChar = std::string(1, '\x11');
  c.xoffChar = std::string(1, '\x13');
  c.initCount = 5;
  c.initCommands = TextList();
  c.initCommands.Create(5);
  c.initCommands.Set(1, "*");
  c.initCommands.Set(2, "ECHO OFF");
  c.initCommands.Set(3, "MY " + c.stationCall);
  c.initCommands.Set(4, "AWLEN 8");
  c.initCommands.Set(5, "PARITY 0");
  c.alertCount = 2;
  c.alertPrefixes = TextList();
  c.alertPrefixes.Create(3);
  c.alertPrefixes.Set(1, "Varnholt BBS ");
  c.alertPrefixes.Set(2, "Mail");
  c.callColumn = 18;
  c.greetingCount = 3;
  c.greetingLines = TextList();
  c.greetingLines.Create(3);
  c.greetingLines.Set(1, "Ready to receive mail!");
  c.greetingLines.Set(2, "For ASCII END text with /EX as the last line");
  c.greetingLines.Set(3, "For binary file send  /B FILENAME.EXT  now!");
  c.receivedAtText = "MAIL RECEIVED AT ";
  c.speedFactor = 5;
  c.pauseUnit = 100;
  c.pauseShort = 100 * c.speedFactor;
  c.pauseMedium = 500 * c.speedFactor;
  c.pauseLong = 5000 * c.speedFactor;
  c.idleLimit = 6000 * c.speedFactor;
  c.statusPrefix = "***";
  static const char* const kKeys[] = {"ENTER", "UP TO", "15 CHARACTERS", "PER KEY", "FIVE",
                                      "SIX",   "SEVEN", "EIGHT",         "NINE"};
  for (int key = 1; key <= 9; ++key) keyboard.SetFunctionKey(key, kKeys[key - 1]);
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
