// Fuzzes the data-file reader: the input is DORV6.DAT, in the station
// directory of a station on the test doubles.
//
// The checks follow the reading rules. The file's value lines (its lines up
// to a byte 26, cut at CR, LF or CR LF, NULs dropped, "REM" lines left out)
// are laid out as one pass of settings whose list lengths come from its count
// lines; each setting must hold what its line says, or its start state when
// the reading ended before it (at the end of the lines, or at a character
// code or a count that cannot be taken). A file with lines beyond a whole
// pass and its 1000 dropped lines replaces values 1 to 12 from them and
// nothing else. Lists are exactly as long as their counts say, the derived
// values follow, the data file is closed again, no file is made, and no
// pause lasts longer than its 16-bit counter allows.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/basic_number.h"
#include "base/errors.h"
#include "shell/data_file.h"
#include "state/pauses.h"
#include "support/fuzz_station.h"
#include "support/invariants.h"

namespace dorvale::fuzz {
namespace {

constexpr int kDropped = 1000;
constexpr std::size_t kCharFields[] = {5, 10, 11};  // commandChar, xonChar, xoffChar

// Tells whether value `field` (from 0) is read as a character code.
bool IsCharField(std::size_t field) {
  return std::find(std::begin(kCharFields), std::end(kCharFields), field) != std::end(kCharFields);
}

// Returns the value lines of a data file.
std::vector<std::string> ValueLines(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\x1a'));
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::string line;
    while (i < bytes.size()) {
      char c = bytes[i++];
      if (c == '\r' && i < bytes.size() && bytes[i] == '\n') ++i;
      if (c == '\r' || c == '\n') break;
      if (c != '\0') line += c;
    }
    if (line.compare(0, 3, "REM") != 0) lines.push_back(line);
  }
  return lines;
}

// Returns the character a code line gives, or nullopt when the code ends the reading.
std::optional<std::string> CharOf(const std::string& line) {
  try {
    int code = RoundToInteger(NumberValue(line));
    if (code >= 0 && code <= 255) return std::string(1, static_cast<char>(code));
  } catch (const BasicError&) {
  }
  return std::nullopt;
}

// Returns the upper bound a count line gives, or nullopt when it ends the reading.
template <typename Count>
std::optional<int> UpperOf(const std::string& line) {
  try {
    int upper = RoundToInteger(static_cast<Count>(NumberValue(line)));
    if (upper >= 0) return upper;
  } catch (const BasicError&) {
  }
  return std::nullopt;
}

// Where the values of a pass stand, as value-line numbers from the start of
// the file; `limit` is the first line the reading did not take.
struct Layout {
  std::size_t start = 0, limit = 0;
  std::optional<int> initUpper, alertUpper, greetingUpper;
  std::size_t initAt = 0, alertAt = 0, columnAt = 0, greetingAt = 0, receivedAt = 0, end = 0;
  bool Has(std::size_t at) const { return at < limit; }
};

// Lays out the pass that starts at value line `start`.
Layout LayOut(const std::vector<std::string>& lines, std::size_t start) {
  Layout l;
  l.start = start;
  l.limit = lines.size();
  auto stopAt = [&](std::size_t at) { l.limit = std::min(l.limit, at); };
  for (std::size_t field : kCharFields)
    if (l.Has(start + field) && !CharOf(lines[start + field])) stopAt(start + field);
  l.initAt = start + 12;
  if (l.Has(l.initAt) && !(l.initUpper = UpperOf<double>(lines[l.initAt]))) stopAt(l.initAt);
  l.alertAt = l.initAt + 1 + l.initUpper.value_or(0);
  if (l.Has(l.alertAt) && !(l.alertUpper = UpperOf<float>(lines[l.alertAt]))) stopAt(l.alertAt);
  l.columnAt = l.alertAt + 1 + l.alertUpper.value_or(0);
  l.greetingAt = l.columnAt + 1;
  if (l.Has(l.greetingAt) && !(l.greetingUpper = UpperOf<double>(lines[l.greetingAt]))) stopAt(l.greetingAt);
  l.receivedAt = l.greetingAt + 1 + l.greetingUpper.value_or(0);
  l.end = l.receivedAt + 18 + kDropped;
  return l;
}

struct Loaded {
  const StationConfig& c;
  const Keyboard& keys;
  const std::vector<std::string>& lines;
  std::string shown;
};

// Checks a text setting read from value line `at`, empty when not reached.
void CheckText(const Loaded& in, const Layout& l, std::size_t at, const std::string& actual,
               const char* name) {
  std::string expected = l.Has(at) ? in.lines[at] : "";
  FUZZ_CHECK(actual == expected, std::string(name) + " is \"" + Escaped(actual) + "\", not \"" +
                                     Escaped(expected) + "\" in " + in.shown);
}

// Checks values 1 to 12 as the pass laid out in `l` leaves them over `before`.
void CheckFirstValues(const Loaded& in, const Layout& l, const std::array<std::string, 12>& before) {
  const StationConfig& c = in.c;
  const std::string* actual[] = {&c.stationCall,    &c.ownerCall,      nullptr,          &c.portSpecAlt,
                                 &c.cmdRestart,     &c.commandChar,    &c.cmdDisconnect, &c.cmdConverse,
                                 &c.cmdTransparent, &c.disconnectText, &c.xonChar,       &c.xoffChar};
  for (std::size_t field = 0; field < 12; ++field) {
    if (!actual[field]) continue;  // portSpec: replaced by portSpecAlt, checked below
    std::size_t at = l.start + field;
    std::string expected = before[field];
    if (l.Has(at)) expected = IsCharField(field) ? *CharOf(in.lines[at]) : in.lines[at];
    FUZZ_CHECK(*actual[field] == expected, "value " + std::to_string(field + 1) + " is \"" +
                                               Escaped(*actual[field]) + "\", not \"" + Escaped(expected) +
                                               "\" in " + in.shown);
  }
}

// Checks a list and its count against the count line at `countAt`.
void CheckList(const Loaded& in, const Layout& l, std::size_t countAt, std::optional<int> upper,
               const TextList& list, double count, const char* name) {
  std::string what = std::string(name) + " in " + in.shown;
  if (!l.Has(countAt)) {
    FUZZ_CHECK(!list.Created() && count == 0, what + " exists before its count was read");
    return;
  }
  FUZZ_CHECK(list.Created() && list.Upper() == *upper, what + " has the wrong length");
  FUZZ_CHECK(RoundHalfEven(count) == *upper, what + ": count " + std::to_string(count));
  for (int i = 0; i <= *upper + 1; ++i) {
    std::size_t at = countAt + i;
    std::string expected = i >= 1 && i <= *upper && l.Has(at) ? in.lines[at] : "";
    FUZZ_CHECK(list.Get(i) == expected,
               what + ": element " + std::to_string(i) + " is \"" + Escaped(list.Get(i)) + "\"");
  }
}

// Returns the number on value line `at`, 0 when the reading did not get there.
double NumberAt(const Loaded& in, const Layout& l, std::size_t at) {
  return l.Has(at) ? NumberValue(in.lines[at]) : 0;
}

// Checks everything after the lists; a second pass never changes these.
void CheckLaterValues(const Loaded& in, const Layout& l) {
  const StationConfig& c = in.c;
  CheckList(in, l, l.initAt, l.initUpper, c.initCommands, c.initCount, "initCommands");
  CheckList(in, l, l.alertAt, l.alertUpper, c.alertPrefixes, c.alertCount, "alertPrefixes");
  CheckList(in, l, l.greetingAt, l.greetingUpper, c.greetingLines, c.greetingCount, "greetingLines");
  FUZZ_CHECK(SameNumber(c.callColumn, static_cast<float>(NumberAt(in, l, l.columnAt))),
             "callColumn in " + in.shown);
  std::size_t r = l.receivedAt;
  CheckText(in, l, r, c.receivedAtText, "receivedAtText");
  double speed = NumberAt(in, l, r + 1);
  FUZZ_CHECK(SameNumber(c.speedFactor, speed) && SameNumber(c.pauseUnit, NumberAt(in, l, r + 2)),
             "speedFactor or pauseUnit in " + in.shown);
  const double pauses[] = {c.pauseShort, c.pauseMedium, c.pauseLong, c.idleLimit};
  for (std::size_t i = 0; i < 4; ++i) {
    double expected = l.Has(r + 3 + i) ? NumberValue(in.lines[r + 3 + i]) * speed : 0;
    FUZZ_CHECK(SameNumber(pauses[i], expected), "pause " + std::to_string(i) + " in " + in.shown);
  }
  CheckText(in, l, r + 7, c.statusPrefix, "statusPrefix");
  for (int key = 1; key <= Keyboard::kFunctionKeys; ++key) {
    std::size_t at = r + 7 + key;
    std::string expected = l.Has(at) ? in.lines[at].substr(0, Keyboard::kFunctionKeyLength) : "";
    FUZZ_CHECK(in.keys.FunctionKeyText(key) == expected,
               "function key " + std::to_string(key) + " in " + in.shown);
  }
}

// Checks the values derived after loading.
void CheckDerived(const StationConfig& c, const SessionState& s) {
  FUZZ_CHECK(c.portSpec == c.portSpecAlt, "portSpec is not portSpecAlt");
  FUZZ_CHECK(c.ownerCallFirst == c.ownerCall.substr(0, 1), "ownerCallFirst");
  FUZZ_CHECK(c.ownerCallLength == static_cast<float>(c.ownerCall.size()), "ownerCallLength");
  FUZZ_CHECK(c.crlf == "\r\n" && c.blankLine == std::string(80, ' '), "crlf or blankLine");
  FUZZ_CHECK(s.fileSeq == 100 && s.mailSessionOpen == 0, "fileSeq or mailSessionOpen");
  CheckSessionFlags(s);
}

// Each pause sleeps for its rounded count of 100-microsecond passes, at
// most 32766 of them, and none for a count below 1 or one that is no number.
void CheckPauses(FuzzStation& f) {
  const StationConfig& c = f.station.config;
  void (*const pause[])(Station&) = {PauseShort, PauseMedium, PauseLong, PauseIdle};
  const double counts[] = {c.pauseShort, c.pauseMedium, c.pauseLong, c.idleLimit};
  for (int i = 0; i < 4; ++i) {
    MonoTime before = f.clock.Now();
    pause[i](f.station);
    double passes = std::min(RoundHalfEven(counts[i]), kMaxPausePasses);
    MonoTime expected = passes >= 1 ? kPausePass * static_cast<long>(passes) : MonoTime{0};
    FUZZ_CHECK(f.clock.Now() - before == expected, "pause of " + std::to_string(counts[i]) + " slept " +
                                                       std::to_string((f.clock.Now() - before).count()) +
                                                       " us");
  }
}

}  // namespace
}  // namespace dorvale::fuzz

// Loads one data file and checks what it gave.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dorvale;
  using namespace dorvale::fuzz;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  FuzzStation f;
  f.fs.SetFile(std::string(FuzzStation::kDirectory) + "/" + kDataFileName, bytes);
  std::vector<std::string> before = f.fs.Paths();
  LoadStationConfig(f.station);

  FUZZ_CHECK(!f.files.IsOpen(kDataChannel) && f.fs.OpenHandles() == 0, "the data file stays open");
  FUZZ_CHECK(f.fs.Paths() == before, "loading made a file");
  FUZZ_CHECK(f.screen.RowText(15).find("Reading data file DORV6.DAT") == 24, "no reading notice");
  CheckScreen(f.screen);

  std::vector<std::string> lines = ValueLines(bytes);
  Loaded in{f.station.config, f.keyboard, lines, std::to_string(lines.size()) + " value lines"};
  Layout first = LayOut(lines, 0);
  std::array<std::string, 12> start{};
  if (first.limit >= first.end && lines.size() > first.end) {
    std::array<std::string, 12> fromFirst;
    for (std::size_t i = 0; i < 12; ++i) fromFirst[i] = IsCharField(i) ? *CharOf(lines[i]) : lines[i];
    Layout second = LayOut(lines, first.end);
    second.limit = std::min(second.limit, first.end + 12);
    CheckFirstValues(in, second, fromFirst);
  } else {
    CheckFirstValues(in, first, start);
  }
  CheckLaterValues(in, first);
  CheckDerived(f.station.config, f.station.session);
  CheckPauses(f);
  return 0;
}
