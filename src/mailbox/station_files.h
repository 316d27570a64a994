// The station's own files in its directory: its data file, its logs and
// their old generations, and the alert files of the beacon monitor. A name
// from the radio must never name one of them, in any case of its letters
// (the station directory may be on a disk that ignores case).
#pragma once

#include <string>
#include <string_view>

#include "state/station.h"

namespace dorvale {

// Returns the name of the file an alert for beacon prefix `prefix` is
// recorded in: codes below "0" and above "z" become "_", and the name is
// cut to the longest the host takes.
std::string AlertFileName(std::string prefix);
// Tells whether `name` names one of the station's own files.
bool IsStationFile(const Station& s, std::string_view name);

}  // namespace dorvale
