// End-to-end: the operator's shell (Alt-D) of the built dorvale in a
// pseudo-terminal, against pk232sim. The shell starts below the notice
// that tells how to leave it. A terminating signal from outside
// ends the program at once while the shell runs, hanging up the shell and
// giving the terminal back; a Ctrl-C typed in the shell is the shell's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <string>

#include "support/process_watch.h"
#include "support/scoped_env.h"
#include "support/station_run.h"
#include "support/terminal_restored.h"

namespace dorvale::testing {
namespace {

// The operator's shell: a script that writes down its pid, then runs
// `body` ("@DIR@" in it stands for the script's directory).
class ShellScript {
 public:
  explicit ShellScript(std::string body) : env_("SHELL", dir_.Path("shell.sh")) {
    for (std::size_t at; (at = body.find("@DIR@")) != std::string::npos;) body.replace(at, 5, dir_.path());
    dir_.Put("shell.sh", "#!/bin/sh\necho $$ > '" + dir_.Path("shell.pid") + "'\n" + body);
    ::chmod(dir_.Path("shell.sh").c_str(), 0755);
  }
  // The pid of the running shell, once it has started; -1 when it did not.
  pid_t Shell() const { return WaitForPidFile(dir_.Path("shell.pid")); }
  // The pid the script wrote in file `name` of its directory.
  pid_t Written(const std::string& name) const { return WaitForPidFile(dir_.Path(name)); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

// Starts Terminal Mode from the menu and opens the shell with Alt-D.
void OpenTheShell(StationRun& run) {
  ASSERT_TRUE(run.WaitScreen(AtMenu, 10)) << "no menu";
  run.Type("3\r");
  ASSERT_TRUE(run.WaitScreen([](const ScreenDump& d) { return d.Row(23) == "Com Mode>"; }, 10))
      << "no Terminal Mode";
  run.Alt('d');
}

TEST(ShellEndToEndTest, TheNoticeStandsAboveTheShellsFirstPrompt) {
  ShellScript shell("printf 'shell prompt> '\nread answer\n");
  StationRun run(DefaultDataLines("@LINK@:9600,N,8,1,CS60000"));
  OpenTheShell(run);
  ScreenDump d;
  ASSERT_TRUE(run.WaitShown([](const ScreenDump& s) { return s.Row(17) == "shell prompt>"; }, 10, &d))
      << "the shell's prompt on the row below the notice";
  EXPECT_FALSE(d.alternateScreen) << "on the terminal's own screen, where the shell writes";
  EXPECT_EQ(d.Row(16), std::string(12, ' ') + "Type exit to return from DOS");
  EXPECT_EQ(d.reverse.at(15), std::string(12, '.') + std::string(28, 'r') + std::string(40, '.'));
  for (int r = 1; r <= 25; ++r) {
    if (r == 16 || r == 17) continue;
    EXPECT_EQ(d.Row(r), "") << "row " << r;
  }
  run.Type("exit\r");
  EXPECT_TRUE(run.WaitScreen([](const ScreenDump& s) { return s.Row(23) == "Com Mode>"; }, 10))
      << "back in Terminal Mode";
  EXPECT_TRUE(run.WaitShown([](const ScreenDump& s) { return s.Row(23) == "Com Mode>"; }, 10))
      << "and the terminal shows it";
  run.LeaveLoopAndExit();
}

TEST(ShellSignalsEndToEndTest, ASignalFromOutsideEndsTheProgramAtOnceAndHangsUpTheShell) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    ShellScript shell("sleep 60 &\necho $! > '@DIR@/job.pid'\nwait\n");
    StationRun run(DefaultDataLines("@LINK@:9600,N,8,1,CS60000"));
    OpenTheShell(run);
    pid_t shellPid = shell.Shell();
    ASSERT_GT(shellPid, 0) << "the shell did not start";
    pid_t jobPid = shell.Written("job.pid");
    ASSERT_GT(jobPid, 0) << "the shell's job did not start";

    auto start = std::chrono::steady_clock::now();
    ::kill(run.pid(), sig);
    int status = run.WaitExit(10);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(status, 128 + sig);
    EXPECT_LT(took, 1.0) << "ended only when the shell did";
    EXPECT_TRUE(ProcessEnds(shellPid)) << "the shell had the hang-up";
    EXPECT_TRUE(ProcessEnds(jobPid)) << "so had its process group";
    ExpectTerminalRestored(run);
  }
}

TEST(ShellSignalsEndToEndTest, ACtrlCTypedInTheShellIsTheShells) {
  ShellScript shell("sleep 60\n");
  StationRun run(DefaultDataLines("@LINK@:9600,N,8,1,CS60000"));
  OpenTheShell(run);
  pid_t shellPid = shell.Shell();
  ASSERT_GT(shellPid, 0) << "the shell did not start";
  run.Type("\x03");
  EXPECT_TRUE(ProcessEnds(shellPid)) << "the interrupt reached the shell";
  EXPECT_TRUE(run.WaitScreen([](const ScreenDump& d) { return d.Row(23) == "Com Mode>"; }, 10))
      << "back in Terminal Mode";
  run.LeaveLoopAndExit();
}

}  // namespace
}  // namespace dorvale::testing
