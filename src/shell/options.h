// The command line. Run with no argument dorvale is the station and nothing
// else; the options only add to it:
//   --check [FILE]     explain how the start-up reads a data file, then end
//   --station DIR      the station directory (also DORVALE_STATION)
//   --port PORTSPEC    the serial port for this run, instead of the data
//                      file's item 4
//   --on-mail COMMAND  the command run after every stored mail, binary file
//                      and mail alert (also DORVALE_ON_MAIL)
//   --help, --version
// A bad command line is a usage message and exit status 2; a station
// directory that cannot be entered is exit status 1.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "console/file_system.h"

namespace dorvale {

// DORVALE_VERSION is set by the build, from the newest debian/changelog entry.
inline constexpr const char* kVersionText = "dorvale " DORVALE_VERSION;

struct CommandLine {
  enum class Action { kRunStation, kHelp, kVersion, kCheck, kUsageError };
  Action action = Action::kRunStation;
  std::string checkFile;               // with kCheck
  std::optional<std::string> onMail;   // --on-mail, when given
  std::optional<std::string> station;  // --station, when given
  std::optional<std::string> port;     // --port, when given (a valid PORTSPEC)
  std::string error;                   // with kUsageError: what was wrong
};

// Reads the arguments that follow the program's name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);
CommandLine ParseCommandLine(int argc, char** argv);

// Returns the hook command: --on-mail when given (an empty one turns the
// hook off), else the value of DORVALE_ON_MAIL (`environment`, may be null).
// Empty when the station runs no hook.
std::string HookCommand(const CommandLine& line, const char* environment);

// Returns the station directory asked for: --station when given, else the
// value of DORVALE_STATION (`environment`, may be null); empty for the
// current directory.
std::string StationDirectory(const CommandLine& line, const char* environment);
// Makes `dir` (when not empty) the current directory. Returns 0, or 1 after
// saying on `err` why it cannot be.
int EnterStationDirectory(const std::string& dir, std::ostream& err);

// Does what a command line asks for other than running the station or a
// check: help, version, a usage message. Returns the exit status.
int RunCommandLineAction(const CommandLine& line, std::ostream& out, std::ostream& err);
// Checks the data file --check names, in the station directory (already
// entered), through the platform's file system and clock
// (`stationEnvironment` is DORVALE_STATION, may be null). Returns the exit
// status.
int RunDataFileCheck(const CommandLine& line, FileSystem& fs, Clock& clock, std::ostream& out,
                     const char* stationEnvironment);

}  // namespace dorvale
