#include "shell/options.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "base/exec_args.h"
#include "support/scoped_env.h"
#include "support/station_run.h"
#include "support/temp_dir.h"

namespace dorvale {
namespace {

using Action = CommandLine::Action;

TEST(CommandLineTest, ReadsEachOption) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    std::string checkFile;
    std::optional<std::string> onMail;
    std::optional<std::string> station = std::nullopt, port = std::nullopt;
  };
  const Case cases[] = {
      {{}, Action::kRunStation, "", std::nullopt},
      {{"--help"}, Action::kHelp, "", std::nullopt},
      {{"-h"}, Action::kHelp, "", std::nullopt},
      {{"--version"}, Action::kVersion, "", std::nullopt},
      {{"--check"}, Action::kCheck, "DORV6.DAT", std::nullopt},
      {{"--check", "old/STATION.DAT"}, Action::kCheck, "old/STATION.DAT", std::nullopt},
      {{"--check=-odd"}, Action::kCheck, "-odd", std::nullopt},
      {{"--check", "--on-mail", "x"}, Action::kCheck, "DORV6.DAT", "x"},
      {{"--on-mail", "notify-send mail"}, Action::kRunStation, "", "notify-send mail"},
      {{"--on-mail=a=b"}, Action::kRunStation, "", "a=b"},
      {{"--on-mail", ""}, Action::kRunStation, "", ""},
      {{"--on-mail", "a", "--on-mail", "b"}, Action::kRunStation, "", "b"},
      {{"--on-mail", "--check"}, Action::kRunStation, "", "--check"},
      {{"--station", "/srv/station"}, Action::kRunStation, "", std::nullopt, "/srv/station"},
      {{"--station=-odd", "--port", "/dev/ttyUSB0:9600,N,8,1"},
       Action::kRunStation,
       "",
       std::nullopt,
       "-odd",
       "/dev/ttyUSB0:9600,N,8,1"},
      {{"--port=tcp:shack:4001:9600,N,8,1", "--check", "--station", "a", "--station", "b"},
       Action::kCheck,
       "DORV6.DAT",
       std::nullopt,
       "b",
       "tcp:shack:4001:9600,N,8,1"},
  };
  for (const Case& c : cases) {
    CommandLine line = ParseCommandLine(c.args);
    std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(line.action, c.action) << shown << " " << line.error;
    EXPECT_EQ(line.checkFile, c.checkFile) << shown;
    EXPECT_EQ(line.onMail, c.onMail) << shown;
    EXPECT_EQ(line.station, c.station) << shown;
    EXPECT_EQ(line.port, c.port) << shown;
  }
}

TEST(CommandLineTest, RefusesWhatItDoesNotKnow) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"DORV6.DAT"}, "unexpected argument 'DORV6.DAT'"},
      {{"--check", "A", "B"}, "unexpected argument 'B'"},
      {{"--on-mail"}, "option '--on-mail' needs a COMMAND"},
      {{"--check="}, "option '--check' needs a file name after '='"},
      {{"--help=yes"}, "option '--help' takes no value"},
      {{"--station"}, "option '--station' needs a DIR"},
      {{"--station="}, "option '--station' needs a DIR, not an empty word"},
      {{"--port"}, "option '--port' needs a PORTSPEC"},
      {{"--port", "/dev/ttyUSB0:9601,N,8,1"},
       "option '--port': Illegal function call: speed 9601 is not a standard rate"},
  };
  for (const Case& c : cases) {
    CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.action, Action::kUsageError) << c.error;
    EXPECT_EQ(line.error, c.error);
  }
}

TEST(CommandLineTest, TheOptionWinsOverTheEnvironment) {
  EXPECT_EQ(StationDirectory(ParseCommandLine({}), nullptr), "") << "the current directory";
  EXPECT_EQ(StationDirectory(ParseCommandLine({}), "/from/env"), "/from/env");
  EXPECT_EQ(StationDirectory(ParseCommandLine({"--station", "/opt"}), "/from/env"), "/opt");
  EXPECT_EQ(HookCommand(ParseCommandLine({}), nullptr), "");
  EXPECT_EQ(HookCommand(ParseCommandLine({}), "from env"), "from env");
  EXPECT_EQ(HookCommand(ParseCommandLine({"--on-mail", "from option"}), "from env"), "from option");
  EXPECT_EQ(HookCommand(ParseCommandLine({"--on-mail", ""}), "from env"), "") << "an empty one turns it off";
}

TEST(CommandLineTest, HelpListsEveryOptionAndAUsageErrorIsStatus2) {
  std::ostringstream out, err;
  EXPECT_EQ(RunCommandLineAction(ParseCommandLine({"--help"}), out, err), 0);
  for (const char* option :
       {"--check [FILE]", "--on-mail COMMAND", "DORVALE_ON_MAIL", "--help", "--version", "--station DIR",
        "DORVALE_STATION", "--port PORTSPEC", "dorvale.log", "dorvale-hook.log", "DORVALE_EVENT",
        "DORVALE_FILE", "DORVALE_CALL", "DORVALE_BYTES"})
    EXPECT_NE(out.str().find(option), std::string::npos) << option;
  EXPECT_EQ(err.str(), "");

  std::ostringstream out2, err2;
  EXPECT_EQ(RunCommandLineAction(ParseCommandLine({"--frobnicate"}), out2, err2), 2);
  EXPECT_EQ(out2.str(), "");
  EXPECT_EQ(err2.str().rfind("dorvale: unknown option '--frobnicate'\nusage: dorvale", 0), 0u) << err2.str();
}

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// Runs the built program with `args`, without a terminal, in `workDir`
// when given.
ProgramRun RunProgram(const std::vector<std::string>& args, const std::string& workDir = "") {
  testing::TempDir dir;
  pid_t pid = fork();
  if (pid == 0) {
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
    (void)!freopen("/dev/null", "r", stdin);
    (void)!freopen(dir.Path("out").c_str(), "w", stdout);
    (void)!freopen(dir.Path("err").c_str(), "w", stderr);
    std::vector<std::string> words = {DORVALE_BINARY};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = ExecArgs(words);
    execv(DORVALE_BINARY, argv.data());
    _exit(127);
  }
  ProgramRun run;
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = dir.Get("out");
  run.err = dir.Get("err");
  return run;
}

TEST(CommandLineTest, TheProgramAnswersItsOptionsWithoutATerminal) {
  ProgramRun help = RunProgram({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--on-mail COMMAND"), std::string::npos) << help.out;
  ProgramRun version = RunProgram({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "dorvale 6.0\n");
  ProgramRun bad = RunProgram({"--nonsense"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("usage: dorvale"), std::string::npos) << bad.err;
  ProgramRun check = RunProgram({"--check", "/nonexistent/DORV6.DAT"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out.rfind("/nonexistent/DORV6.DAT: cannot be opened (its directory does not exist)", 0), 0u)
      << check.out;
}

}  // namespace
}  // namespace dorvale

namespace dorvale {
namespace {

TEST(CommandLineTest, AStationDirectoryThatCannotBeEnteredIsStatus1) {
  testing::TempDir dir;
  dir.Put("file", "");
  struct Case {
    std::string dir;
    std::string said;
  };
  const Case cases[] = {
      {dir.Path("missing"), "dorvale: the station directory " + dir.Path("missing") + " does not exist\n"},
      {dir.Path("file"), "dorvale: the station directory " + dir.Path("file") + " is not a directory\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream err;
    EXPECT_EQ(EnterStationDirectory(c.dir, err), 1);
    EXPECT_EQ(err.str(), c.said);
    for (const char* action : {"--check", "--on-mail=true"}) {
      ProgramRun run = RunProgram({"--station", c.dir, action});
      EXPECT_EQ(run.status, 1) << action;
      EXPECT_EQ(run.err, c.said) << action;
      EXPECT_EQ(run.out, "");
    }
  }
}

TEST(CommandLineTest, TheCheckHonoursTheStationAndThePortAndWarnsOfAnotherCall) {
  // The data file of a station elsewhere, whose TNC initialisation sets a
  // call of its own: item 1 says N0CALL, the TNC would say W1XYZ.
  testing::TempDir station, elsewhere;
  auto putDataFile = [&](const std::string& initCommand3) {
    std::vector<std::string> lines = testing::DefaultDataLines("/dev/ttyUSB0:9600,N,8,1");
    lines[0] = "N0CALL";
    lines[15] = initCommand3;
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    station.Put("DORV6.DAT", text);
  };
  testing::ScopedEnv env("DORVALE_STATION", station.path());
  putDataFile("mycall n0call");
  EXPECT_EQ(RunProgram({"--check"}, elsewhere.path()).status, 0) << "the same call, in any case";
  putDataFile("myc W1XYZ");
  ProgramRun run = RunProgram({"--check", "--port", "tcp:shack.local:4001:9600,N,8,1"}, elsewhere.path());
  EXPECT_EQ(run.status, 1);
  for (const std::string& line :
       {"station directory: " + station.path() + " (DORVALE_STATION)\n",
        std::string("DORV6.DAT:4: 4 serial port: \"/dev/ttyUSB0:9600,N,8,1\"; for this run --port gives "
                    "\"tcp:shack.local:4001:9600,N,8,1\" instead\n"),
        std::string(
            "DORV6.DAT:16: 13 initialisation command 3: \"myc W1XYZ\"; the TNC would identify as W1XYZ, "
            "not as the station call \"N0CALL\" (setting 1)\n"),
        std::string(
            "the whole file was read, but 1 initialisation command sets a call other than the station "
            "call\n")})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "in\n" << run.out;
  EXPECT_EQ(run.out.rfind("station directory: ", 0), 0u) << "said first";
}

}  // namespace
}  // namespace dorvale
