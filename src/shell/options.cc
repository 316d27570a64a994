// Options are whole words, each at most once in effect (a later one wins),
// with their values as the next word or after "=". --check takes the next
// word as its file only when it does not begin with "-", so "--check
// --on-mail X" checks DORV6.DAT; "--check=-odd" names a file that does.
#include "shell/options.h"

#include "console/real_file_system.h"
#include "shell/data_file.h"
#include "shell/data_file_check.h"

namespace dorvale {
namespace {

constexpr const char* kUsage =
    "usage: dorvale [--on-mail COMMAND]\n"
    "       dorvale --check [FILE]\n"
    "       dorvale --help | --version\n";

constexpr const char* kHelp =
    "\n"
    "A packet-radio station for the PK-232 TNC: an unattended mailbox,\n"
    "a communications terminal and a beacon monitor on an 80x25 screen.\n"
    "It runs in the current directory (the station directory), reads its\n"
    "settings from DORV6.DAT there and writes its files there.\n"
    "\n"
    "Options:\n"
    "  --check [FILE]     read FILE (default DORV6.DAT) as the start-up does and\n"
    "                     show every setting with the line it came from, where\n"
    "                     the reading stopped and why; exit status 0 when the\n"
    "                     whole file was read as intended, 1 otherwise\n"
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

int RunCommandLineAction(const CommandLine& line, std::ostream& out, std::ostream& err) {
  switch (line.action) {
    case CommandLine::Action::kHelp:
      out << kUsage << kHelp;
      return 0;
    case CommandLine::Action::kVersion:
      out << kVersionText << "\n";
      return 0;
    case CommandLine::Action::kCheck: {
      RealFileSystem fs;
      return CheckDataFile(fs, line.checkFile, out);
    }
    case CommandLine::Action::kUsageError:
      err << "dorvale: " << line.error << "\n" << kUsage << "Try 'dorvale --help' for more.\n";
      return 2;
    case CommandLine::Action::kRunStation:
      break;
  }
  return 0;
}

}  // namespace dorvale
