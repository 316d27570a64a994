#include "shell/data_file.h"

#include "console/basic_number.h"
#include "console/errors.h"
#include "console/screen_routines.h"

namespace dorvale {
namespace {

constexpr int kDroppedLines = 1000;

double ReadConfigNumber(Station& s) { return NumberValue(ReadConfigLine(s)); }

// Reads a character code and makes it a one-character text.
std::string ReadConfigChar(Station& s) {
  int code = RoundToInteger(ReadConfigNumber(s));
  if (code < 0 || code > 255) throw BasicError(kIllegalFunctionCall, "character code");
  return std::string(1, static_cast<char>(code));
}

// Rounds a list count; negative counts end the reading.
int ListUpper(double count) {
  int upper = RoundToInteger(count);
  if (upper < 0) throw BasicError(kIllegalFunctionCall, "negative count");
  return upper;
}

// Reads elements 1 to `upper` of a list that has just been created.
void ReadListElements(Station& s, TextList& list, int upper) {
  for (int i = 1; i <= upper; ++i) list.Set(i, ReadConfigLine(s));
}

// Reads a list's count and then its elements. The count is kept only once
// its list exists, so a second pass never leaves a count beyond the list the
// first pass made.
template <typename Count>
void ReadCountedList(Station& s, Count& count, TextList& list) {
  Count value = static_cast<Count>(ReadConfigNumber(s));
  int upper = ListUpper(value);
  list.Create(upper);
  count = value;
  ReadListElements(s, list, upper);
}

// Reads one pass of settings, then the lines of free text after them.
void ReadPass(Station& s) {
  StationConfig& c = s.config;
  c.stationCall = ReadConfigLine(s);
  c.ownerCall = ReadConfigLine(s);
  c.portSpec = ReadConfigLine(s);
  c.portSpecAlt = ReadConfigLine(s);
  c.cmdRestart = ReadConfigLine(s);
  c.commandChar = ReadConfigChar(s);
  c.cmdDisconnect = ReadConfigLine(s);
  c.cmdConverse = ReadConfigLine(s);
  c.cmdTransparent = ReadConfigLine(s);
  c.disconnectText = ReadConfigLine(s);
  c.xonChar = ReadConfigChar(s);
  c.xoffChar = ReadConfigChar(s);

  ReadCountedList(s, c.initCount, c.initCommands);
  ReadCountedList(s, c.alertCount, c.alertPrefixes);
  c.callColumn = static_cast<float>(ReadConfigNumber(s));

  int greetingUpper = ListUpper(ReadConfigNumber(s));
  c.greetingLines.Create(greetingUpper);
  c.greetingCount = static_cast<std::int16_t>(greetingUpper);
  ReadListElements(s, c.greetingLines, greetingUpper);

  c.receivedAtText = ReadConfigLine(s);
  c.speedFactor = ReadConfigNumber(s);
  c.pauseUnit = ReadConfigNumber(s);
  c.pauseShort = ReadConfigNumber(s) * c.speedFactor;
  c.pauseMedium = ReadConfigNumber(s) * c.speedFactor;
  c.pauseLong = ReadConfigNumber(s) * c.speedFactor;
  c.idleLimit = ReadConfigNumber(s) * c.speedFactor;
  c.statusPrefix = ReadConfigLine(s);
  for (int key = 1; key <= Keyboard::kFunctionKeys; ++key)
    s.con.keyboard.SetFunctionKey(key, ReadConfigLine(s));

  for (int dropped = 0; dropped < kDroppedLines; ++dropped) ReadConfigLine(s);
}

}  // namespace

void LoadStationConfig(Station& s) {
  bool opened = true;
  try {
    s.con.files.Open(kDataFileName, kDataChannel, FileMode::kInput);
  } catch (const BasicError&) {
    opened = false;
  }
  if (opened) {
    ReadDataFile(s);
    s.con.files.Close(kDataChannel);
  } else {
    ApplyDefaults(s);
  }
  DeriveSettings(s);
}

std::string ReadConfigLine(Station& s) {
  for (;;) {
    std::string line = s.con.files.ReadLine(kDataChannel);
    if (line.compare(0, 3, "REM") != 0) return line;
  }
}

void ReadDataFile(Station& s) {
  s.screen().SetCursor(15, 25);
  s.screen().PrintText("Reading data file DORV6.DAT");
  try {
    while (!s.con.files.AtEndOfFile(kDataChannel)) ReadPass(s);
  } catch (const BasicError&) {
    // The end of the file, or a value that cannot be taken: what was read
    // so far stands, the rest keeps its start state.
  } catch (const std::bad_alloc&) {
  }
}

void ApplyDefaults(Station& s) {
  StationConfig& c = s.config;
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
  for (int key = 1; key <= 9; ++key) s.con.keyboard.SetFunctionKey(key, kKeys[key - 1]);
}

void DeriveSettings(Station& s) {
  StationConfig& c = s.config;
  c.mailStatusHead = "Mail Mode>  Waiting for Mail for   ";
  c.mailStatusTail = "   hit Alt Q to return to menu";
  c.portSpec = c.portSpecAlt;
  c.ownerCallFirst = c.ownerCall.substr(0, 1);
  c.ownerCallLength = static_cast<float>(c.ownerCall.size());
  s.session.fileSeq = 100;
  s.session.mailSessionOpen = 0;
  c.blankLine = kBlankLine;
  c.crlf = "\r\n";
}

}  // namespace dorvale
