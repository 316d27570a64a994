// Options are whole words, each at most once in effect (a later one wins),
// with their values as the next word or after "=". --check takes the next
// word as its file only when it does not begin with "-", so "--check
// --on-mail X" checks DORV6.DAT; "--check=-odd" names a file that does.
#include "shell/options.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/errors.h"
#include "link/port_spec.h"
#include "shell/data_file.h"
#include "shell/data_file_check.h"

namespace dorvale {
namespace {

constexpr const char* kUsage =
    "usage: dorvale [--station DIR] [--port PORTSPEC] [--on-mail COMMAND]\n"
    "       dorvale [--station DIR] [--port PORTSPEC] --check [FILE]\n"
    "       dorvale --help | --version\n";

constexpr const char* kHelp =
    "\n"
    "A packet-radio station for the PK-232 TNC: an unattended mailbox,\n"
    "a communications terminal and a beacon monitor on an 80x25 screen.\n"
    "It runs in the station directory (the current directory unless --station\n"
    "names another), reads its settings from DORV6.DAT there and writes its\n"
    "files there, its event log dorvale.log among them.\n"
    "\n"
    "Options:\n"
    "  --station DIR      make DIR the station directory (also set by the\n"
    "                     environment variable DORVALE_STATION); exit status 1\n"
    "                     when it does not exist or is not a directory\n"
    "  --port PORTSPEC    the serial port for this run, instead of item 4 of the\n"
    "                     data file, e.g. /dev/ttyUSB0:9600,N,8,1 or\n"
    "                     tcp:HOST:PORT:9600,N,8,1\n"
    "  --check [FILE]     read FILE (default DORV6.DAT) as the start-up does and\n"
    "                     show every setting with the line it came from, where\n"
    "                     the reading stopped and why, and whether the TNC's\n"
    "                     initialisation sets a call other than the station's;\n"
    "                     exit status 0 when the whole file was read as\n"
    "                     intended, 1 otherwise\n"
    "  --on-mail COMMAND  after every stored mail, binary file and mail alert,\n"
    "                     run COMMAND with /bin/sh in the background, with\n"
    "                     DORVALE_EVENT, DORVALE_FILE, DORVALE_CALL and\n"
    "                     DORVALE_BYTES in its environment; its output goes to\n"
    "                     dorvale-hook.log in the station directory (also set\n"
    "                     by the environment variable DORVALE_ON_MAIL)\n"
    "  -h, --help         show this help and end\n"
    "  --version          show the version and end\n";

// Splits "--name=value" into its name and value.
struct Word {
  std::string name;
  std::optional<std::string> value;
};

Word SplitWord(const std::string& arg) {
  std::size_t eq = arg.find('=');
  if (arg.rfind("--", 0) != 0 || eq == std::string::npos) return {arg, std::nullopt};
  return {arg.substr(0, eq), arg.substr(eq + 1)};
}

CommandLine UsageError(std::string error) {
  CommandLine line;
  line.action = CommandLine::Action::kUsageError;
  line.error = std::move(error);
  return line;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    Word word = SplitWord(args[i]);
    bool hasNext = i + 1 < args.size();
    if ((word.name == "--help" || word.name == "-h" || word.name == "--version") && word.value)
      return UsageError("option '" + word.name + "' takes no value");
    if (word.name == "--help" || word.name == "-h") {
      line.action = CommandLine::Action::kHelp;
      return line;
    }
    if (word.name == "--version") {
      line.action = CommandLine::Action::kVersion;
      return line;
    }
    if (word.name == "--check") {
      line.action = CommandLine::Action::kCheck;
      if (!word.value && hasNext && !args[i + 1].empty() && args[i + 1][0] != '-') word.value = args[++i];
      line.checkFile = word.value.value_or(kDataFileName);
      if (line.checkFile.empty()) return UsageError("option '--check' needs a file name after '='");
    } else if (word.name == "--on-mail") {
      if (!word.value && !hasNext) return UsageError("option '--on-mail' needs a COMMAND");
      line.onMail = word.value ? *word.value : args[++i];
    } else if (word.name == "--station") {
      if (!word.value && !hasNext) return UsageError("option '--station' needs a DIR");
      line.station = word.value ? *word.value : args[++i];
      if (line.station->empty()) return UsageError("option '--station' needs a DIR, not an empty word");
    } else if (word.name == "--port") {
      if (!word.value && !hasNext) return UsageError("option '--port' needs a PORTSPEC");
      line.port = word.value ? *word.value : args[++i];
      try {
        ParsePortSpec(*line.port);
      } catch (const BasicError& e) {
        return UsageError("option '--port': " + std::string(e.what()));
      }
    } else if (!word.name.empty() && word.name[0] == '-') {
      return UsageError("unknown option '" + word.name + "'");
    } else {
      return UsageError("unexpected argument '" + args[i] + "'");
    }
  }
  return line;
}

CommandLine ParseCommandLine(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return ParseCommandLine(args);
}

std::string HookCommand(const CommandLine& line, const char* environment) {
  if (line.onMail) return *line.onMail;
  return environment ? environment : "";
}

std::string StationDirectory(const CommandLine& line, const char* environment) {
  if (line.station) return *line.station;
  return environment ? environment : "";
}

int EnterStationDirectory(const std::string& dir, std::ostream& err) {
  if (dir.empty() || ::chdir(dir.c_str()) == 0) return 0;
  int e = errno;
  std::string why = e == ENOENT    ? "does not exist"
                    : e == ENOTDIR ? "is not a directory"
                                   : std::string("cannot be entered (") + std::strerror(e) + ")";
  err << "dorvale: the station directory " << dir << " " << why << "\n";
  return 1;
}

int RunDataFileCheck(const CommandLine& line, FileSystem& fs, Clock& clock, std::ostream& out,
                     const char* stationEnvironment) {
  CheckContext context;
  context.port = line.port;
  if (!StationDirectory(line, stationEnvironment).empty()) {
    context.stationDirectory = fs.CurrentDirectory();
    context.stationFrom = line.station ? "--station" : "DORVALE_STATION";
  }
  return CheckDataFile(fs, clock, line.checkFile, out, context);
}

int RunCommandLineAction(const CommandLine& line, std::ostream& out, std::ostream& err) {
  switch (line.action) {
    case CommandLine::Action::kHelp: out << kUsage << kHelp; return 0;
    case CommandLine::Action::kVersion: out << kVersionText << "\n"; return 0;
    case CommandLine::Action::kUsageError:
      err << "dorvale: " << line.error << "\n" << kUsage << "Try 'dorvale --help' for more.\n";
      return 2;
    case CommandLine::Action::kCheck:
    case CommandLine::Action::kRunStation: break;
  }
  return 0;
}

}  // namespace dorvale
