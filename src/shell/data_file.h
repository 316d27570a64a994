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

#include <string>
#include <string_view>
#include <vector>

#include "console/file_channels.h"
#include "console/keyboard.h"
#include "state/station.h"

namespace dorvale {

inline constexpr const char* kDataFileName = "DORV6.DAT";
inline constexpr int kDataChannel = 3;

// The settings of a pass, numbered as the data file's documentation numbers
// its lines: 1 to 34, then the free text.
enum DataSetting : int {
  kSetStationCall = 1, kSetOwnerCall, kSetUnusedPort, kSetPort, kSetRestart, kSetCommandChar,
  kSetDisconnect, kSetConverse, kSetTransparent, kSetDisconnectText, kSetXon, kSetXoff,
  kSetInitCommands, kSetAlertPrefixes, kSetCallColumn, kSetGreetingLines, kSetReceivedAt,
  kSetSpeedFactor, kSetPauseUnit, kSetPauseShort, kSetPauseMedium, kSetPauseLong, kSetIdleLimit,
  kSetStatusPrefix, kSetFunctionKey1, kSetFunctionKey10 = kSetFunctionKey1 + 9, kSetFreeText,
};

// What a reading of the data file did, line by line.
struct DataFileTrace {
  // One value taken into the settings.
  struct Value {
    int setting = 0;  // a DataSetting
    int element = 0;  // 0 for the setting itself (a list's count), n for element n
    int line = 0;     // the file's line, from 1, comment lines counted
    int pass = 0;     // from 1
    std::string text; // the line as read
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
  void At(int setting, int element = 0);
  void Took();
  void Text(int setting, std::string& field);
  template <typename T>
  void Number(int setting, T& field);
  void Scaled(int setting, double& field);
  void Char(int setting, std::string& field);
  template <typename Count>
  void CountedList(int setting, Count& count, TextList& list);
  void ListElements(int setting, TextList& list, int upper);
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
