// The data-file checker behind "dorvale --check [FILE]".
//
// The start-up reads DORV6.DAT silently: one bad value ends the reading and
// leaves every later setting at its start state (empty, 0, no list), and a
// file that cannot be opened gives the built-in defaults. The checker reads
// a file with the same code and says, one line each, every setting with the
// line it came from and its value as the program will use it; what a value
// left at its start state means in practice; whether a second pass began;
// and where the reading ended and why.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "base/clock.h"
#include "console/file_system.h"

namespace dorvale {

// What the command line changes for the run the check is for.
struct CheckContext {
  std::string stationDirectory;     // the directory named for the run, or empty
  std::string stationFrom;          // what named it: "--station", "DORVALE_STATION"
  std::optional<std::string> port;  // --port, which replaces item 4
};

// Explains on `out` how the start-up would read the data file `name` (a
// name as the program's file names go: "\" or "/" between directories),
// read through `fs`. `clock` is the keyboard's, which only keeps the key
// texts: nothing waits on it. Returns 0 when the whole file was read as
// intended, 1 otherwise: also when the TNC's initialisation sets a call
// other than the station call.
int CheckDataFile(FileSystem& fs, Clock& clock, const std::string& name, std::ostream& out,
                  const CheckContext& context = {});

}  // namespace dorvale
