// Loading the station settings: from the data file DORV6.DAT in the current
// directory, or from the built-in defaults when it cannot be opened; then
// the derived values.
//
// The data file holds one value a line in a fixed order (lines beginning
// "REM" are comments). A pass reads all the settings, then drops 1000 lines
// of free text; a file longer than that starts another pass. Any failure
// ends the reading where it happened and keeps what was read.
//
// The start-up reads silently. The checker (dorvale --check) reads with the
// same code and asks it for a trace: which line each value came from, and
// where and why the reading ended.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/file_channels.h"
#include "console/keyboard.h"
#include "state/own_files.h"
#include "state/station.h"

namespace dorvale {

inline constexpr int kDataChannel = 3;

// How a setting's line is read. Before any reading every setting is at the
// start state of its kind: an empty text, 0, no list, an empty key.
enum class SettingKind {
  kText,         // the line as it stands
  kCharacter,    // a character code from `least` to `most`, made a one-character text
  kNumber,       // a number, kept in its member's own type
  kScaled,       // a pause count, multiplied by the speed factor read before it
  kList,         // a count (rounded, not negative), then a line for each element
                 // of the list it creates
  kFunctionKey,  // the text of a function key, which keeps its first 15 characters
  kFreeText,     // `most` lines dropped after the settings
};

// A number member of the settings in its own type: one of the three is set.
struct NumberMember {
  double StationConfig::*real = nullptr;
  float StationConfig::*single = nullptr;
  std::int16_t StationConfig::*integer = nullptr;  // rounded as it is stored

  double Get(const StationConfig& c) const;
  void Set(StationConfig& c, double value) const;
  // Returns `value` as the member would hold it before any rounding: a
  // single loses the precision a double has.
  double Kept(double value) const;
};

// When --check adds a setting's note to its value.
enum class NoteWhen {
  kEmpty,     // an empty text, a NUL character, a list with no elements in
              // use, a pause of no passes
  kZero,      // a number that is 0
  kBelowOne,  // a number below 1
  kAlways,
};

// What --check tells of a value besides the value itself.
enum class CheckAs {
  kValue,        // nothing more
  kPort,         // whether the serial port can be opened, and what --port puts instead
  kPause,        // how long the pause lasts
  kIdleLimit,    // how long the quiet lasts before the idle screen blanks
  kTncCommands,  // which command gives the TNC a call other than the station call
  kCommandChar,  // whether the port's TNC takes this character for command mode
};

// One setting of the data file: what its line fills, its built-in default,
// its bounds and what --check says of it.
struct DataSetting {
  SettingKind kind = SettingKind::kText;
  // Its name as the data file's documentation calls it; a list also names
  // one element and several ("beacon prefix 2", "beacon prefixes 2 to 3"),
  // and what its count counts ("prefixes 1 to 2").
  const char* name = "";
  const char* element = nullptr;
  const char* elements = nullptr;
  const char* counted = nullptr;

  // What the line fills: a text or a character, a number (also a pause or
  // a list's count) and a list, or function key `key`.
  std::string StationConfig::*text = nullptr;
  NumberMember number{};
  TextList StationConfig::*list = nullptr;
  int key = 0;

  // The built-in default: a text or a key's text (none leaves it at its
  // start state), or a number (a character's code, a pause before the speed
  // factor, a list's count), and a list's elements from 1. The defaults
  // create a list with `spareElements` elements more than its count.
  const char* defaultText = nullptr;
  double defaultNumber = 0;
  std::vector<std::string> defaultElements{};
  int spareElements = 0;

  // Bounds: the codes a character may have, the lines of free text, the
  // passes a pause is held at.
  double least = 0;
  double most = 0;

  // What --check says of the value: `note` when the value is odd as
  // `noteWhen` says, and what `checkAs` adds.
  const char* note = nullptr;
  NoteWhen noteWhen = NoteWhen::kEmpty;
  CheckAs checkAs = CheckAs::kValue;
};

// The settings of a pass in file order, the free text last. A setting's
// number, as the data file's documentation numbers its lines, is its place
// here from 1.
std::span<const DataSetting> DataSettings();
// Returns the setting numbered `n`, or null when there is none.
const DataSetting* FindDataSetting(int n);

// What a reading of the data file did, line by line.
struct DataFileTrace {
  // One value taken into the settings.
  struct Value {
    int setting = 0;   // the setting's number
    int element = 0;   // 0 for the setting itself (a list's count), n for element n
    int line = 0;      // the file's line, from 1, comment lines counted
    int pass = 0;      // from 1
    std::string text;  // the line as read
  };
  std::vector<Value> values;
  std::vector<int> passLines;  // the line each pass began on
  // Where the reading ended: at the line of `setting` and `element` that it
  // was reading in pass `pass`; `error` is the numbered error that ended it
  // (62 at the end of the file), 0 when the file ended just before a pass.
  int stopSetting = 0, stopElement = 0, stopLine = 0, stopPass = 0, stopError = 0;
  std::string stopDetail;  // what the failure said
  std::string stopText;    // the line being read when it failed
};

// Reads the settings from the data file open on channel 3, pass by pass,
// until the file ends or a value cannot be taken.
class DataFileReader {
 public:
  DataFileReader(FileChannels& files, StationConfig& config, Keyboard& keyboard,
                 DataFileTrace* trace = nullptr)
      : files_(files), config_(config), keyboard_(keyboard), trace_(trace) {}

  // Reads passes while the file has lines; a failure ends the reading and
  // is kept in the trace, never thrown.
  void ReadPasses();
  // Reads the next line of the data file that is not a "REM" comment.
  std::string ReadConfigLine();

 private:
  void ReadPass();
  void Read(int setting, const DataSetting& row);
  std::string ReadFor(int setting, int element = 0);
  void Took();
  void ReadList(int setting, const DataSetting& row);
  void Stop(int error, const std::string& detail);

  FileChannels& files_;
  StationConfig& config_;
  Keyboard& keyboard_;
  DataFileTrace* trace_;
  int line_ = 0, pass_ = 0, setting_ = 0, element_ = 0;
  std::string text_;
};

// Fills the settings, the function keys and the derived values.
void LoadStationConfig(Station& s);
// Opens a data file on channel 3 as the start-up does. Returns 0 when it is
// open, or the numbered error that kept it shut (with what the error said
// in `detail`).
int OpenDataFile(FileChannels& files, std::string_view name, std::string* detail = nullptr);
// Shows that the data file is being read, then reads every setting from it.
void ReadDataFile(Station& s);
// Sets every setting to its built-in default.
void ApplyDefaults(Station& s);
void ApplyDefaults(StationConfig& c, Keyboard& keyboard);
// Computes the values that follow from the settings.
void DeriveSettings(Station& s);
void DeriveSettings(StationConfig& c);

}  // namespace dorvale
