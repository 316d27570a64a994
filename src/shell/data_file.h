// Loading the station settings: from the data file DORV6.DAT in the current
// directory, or from the built-in defaults when it cannot be opened; then
// the derived values.
//
// The data file holds one value a line in a fixed order (lines beginning
// "REM" are comments). A pass reads all the settings, then drops 1000 lines
// of free text; a file longer than that starts another pass. Any failure
// ends the reading where it happened and keeps what was read.
#pragma once

#include <string>

#include "state/station.h"

namespace dorvale {

inline constexpr const char* kDataFileName = "DORV6.DAT";
inline constexpr int kDataChannel = 3;

// Fills the settings, the function keys and the derived values.
void LoadStationConfig(Station& s);
// Reads the next line of the data file that is not a "REM" comment.
std::string ReadConfigLine(Station& s);
// Reads every setting from the data file open on channel 3.
void ReadDataFile(Station& s);
// Sets every setting to its built-in default.
void ApplyDefaults(Station& s);
// Computes the values that follow from the settings.
void DeriveSettings(Station& s);

}  // namespace dorvale
