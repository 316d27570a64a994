/*
 * Runs real shell scripts through Run() and judges it by the files they write, the error raised,
 * the signal settings and the open descriptors. The fixture points $SHELL at a script in a
 * temporary directory, which has to happen before Run() is called. The last test raises its signal
 * from a second thread, since Run() blocks the calling one until the shell ends or the signal
 * arrives.
 */
#include "platform/posix_command_shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "base/errors.h"
#include "base/scope_guard.h"
#include "platform/system_clock.h"
#include "support/error_of.h"
#include "support/open_fds.h"
#include "support/process_watch.h"
#include "support/temp_dir.h"
#include "support/terminating_signal.h"

namespace dorvale {
namespace {

using testing::ErrorOf;
using testing::TempDir;

// Points $SHELL at scripts in a temporary directory, restoring it after.
class PosixCommandShellTest : public ::testing::Test {
 protected:
  // The value is copied because a later setenv may invalidate what getenv returned. An unset SHELL
  // leaves oldShell_ empty, and the destructor then unsets the variable instead of setting it to
  // an empty string.
  PosixCommandShellTest() {
    if (const char* old = std::getenv("SHELL")) oldShell_ = old;
  }
  ~PosixCommandShellTest() override {
    if (oldShell_)
      setenv("SHELL", oldShell_->c_str(), 1);
    else
      unsetenv("SHELL");
  }
  // Makes an executable script and names it the operator's shell.
  void UseScript(const std::string& body) {
    dir.Put("shell.sh", "#!/bin/sh\n" + body);
    chmod(dir.Path("shell.sh").c_str(), 0755);
    setenv("SHELL", dir.Path("shell.sh").c_str(), 1);
  }
  TempDir dir;
  SystemClock clock;
  PosixCommandShell shell{clock};

 private:
  std::optional<std::string> oldShell_;
};

TEST_F(PosixCommandShellTest, RunsTheShellToItsEnd) {
  UseScript("sleep 0.2\necho ran > '" + dir.Path("out") + "'\nexit 3\n");
  shell.Run();
  EXPECT_EQ(dir.Get("out"), "ran\n");  // waited for, and its exit status is no error
}

// Returns the hexadecimal signal mask written by `grep Sig... /proc/.../status`,
// less the signals the C library keeps for itself (from 32 to SIGRTMIN):
// sigaction cannot touch those, so a program started with them ignored (as
// under dpkg-buildpackage) passes that on whatever it does.
unsigned long long Mask(const std::string& line) {
  unsigned long long reserved = 0;
  // Signal n is bit n - 1 of the mask. Where SIGRTMIN is 34, signals 32 and 33 give 0x180000000,
  // and those two bits are cleared from the result.
  for (int sig = 32; sig < SIGRTMIN; ++sig) reserved |= 1ull << (sig - 1);
  return std::strtoull(line.substr(line.find('\t') + 1).c_str(), nullptr, 16) & ~reserved;
}

TEST_F(PosixCommandShellTest, TheShellRunsInAGroupOfItsOwnWithDefaultSignals) {
  // $PPID is the test program, so the script reads the program's ignored signals while Run() is
  // still waiting. Field 5 of stat is the process group.
  UseScript("grep SigIgn /proc/$$/status > '" + dir.Path("child") + "'\n" +
            "grep SigIgn /proc/$PPID/status > '" + dir.Path("parent") + "'\n" +
            "cut -d' ' -f5 /proc/$$/stat > '" + dir.Path("group") + "'\n" + "echo $$ > '" + dir.Path("pid") +
            "'\n");
  struct sigaction mine {
  }, before{}, after{};
  mine.sa_handler = [](int) {};
  sigaction(SIGINT, &mine, &before);
  struct sigaction ignore {};
  // An exec resets a handled signal to its default but keeps an ignored one ignored, so SIGUSR1
  // shows whether the dispositions are reset before the shell starts.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR1, &ignore, nullptr);

  shell.Run();

  sigaction(SIGINT, &before, &after);
  signal(SIGUSR1, SIG_DFL);
  EXPECT_EQ(after.sa_handler, mine.sa_handler);
  EXPECT_EQ(Mask(dir.Get("child")), 0u);
  EXPECT_EQ(Mask(dir.Get("parent")) & (1ull << (SIGINT - 1)), 0u)
      << "an interrupt from outside still reaches the program; the keyboard's goes to the shell's group";
  EXPECT_EQ(dir.Get("group"), dir.Get("pid")) << "the shell leads a process group of its own";
}

TEST_F(PosixCommandShellTest, AShellThatCannotStartIsError5) {
  setenv("SHELL", dir.Path("no-such-shell").c_str(), 1);
  EXPECT_EQ(ErrorOf([&] { shell.Run(); }), kIllegalFunctionCall);
  dir.Put("not-executable", "#!/bin/sh\n");
  setenv("SHELL", dir.Path("not-executable").c_str(), 1);
  EXPECT_EQ(ErrorOf([&] { shell.Run(); }), kIllegalFunctionCall);
}

TEST_F(PosixCommandShellTest, NoDescriptorIsLeftOpenWhetherTheShellStartsOrNot) {
  std::set<int> before = testing::OpenDescriptors();
  setenv("SHELL", dir.Path("no-such-shell").c_str(), 1);
  EXPECT_EQ(ErrorOf([&] { shell.Run(); }), kIllegalFunctionCall);
  EXPECT_EQ(testing::OpenDescriptors(), before) << "after a failed start";
  UseScript("exit 0\n");
  shell.Run();
  EXPECT_EQ(testing::OpenDescriptors(), before) << "after a run";
}

TEST_F(PosixCommandShellTest, AShellExitingWith127IsNotAStartFailure) {
  // Shells commonly report a command not found as 127, so this status must not be taken for a
  // failed start.
  UseScript("exit 127\n");
  EXPECT_EQ(ErrorOf([&] { shell.Run(); }), 0);
}

TEST_F(PosixCommandShellTest, AShellStoppedFromTheKeyboardIsContinued) {
  // The script stops itself, so its echo is reached only once something has continued it.
  UseScript("kill -TSTP $$\necho resumed > '" + dir.Path("out") + "'\n");
  shell.Run();
  EXPECT_EQ(dir.Get("out"), "resumed\n");
}

TEST_F(PosixCommandShellTest, ATerminatingSignalHangsUpTheShellAndWhatItStarted) {
  // The job's pid is written before the shell's, so once the raiser sees the shell's file the
  // job's is there too.
  UseScript("sleep 30 &\necho $! > '" + dir.Path("job") + "'\necho $$ > '" + dir.Path("shell") + "'\nwait\n");
  testing::TerminatingSignal signal;
  clock.AddBackground(&signal);
  ScopeGuard remove([&] { clock.RemoveBackground(&signal); });
  std::set<int> before = testing::OpenDescriptors();
  std::thread raiser([&] {
    testing::WaitForPidFile(dir.Path("shell"));
    signal.Raise();
  });
  auto start = std::chrono::steady_clock::now();
  int status = -1;
  // The exit is caught here so that the raiser can be joined: destroying a joinable std::thread
  // ends the program. SIGTERM is 15, so the expected status is 143.
  try {
    shell.Run();
  } catch (const ProgramExit& exit) {
    status = exit.status;
  }
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  raiser.join();
  EXPECT_EQ(status, 128 + SIGTERM) << "the signal ends the wait";
  EXPECT_LT(took, 5.0) << "not after the shell's 30 s";
  pid_t shellPid = testing::WaitForPidFile(dir.Path("shell")),
        jobPid = testing::WaitForPidFile(dir.Path("job"));
  ASSERT_GT(shellPid, 0);
  ASSERT_GT(jobPid, 0);
  // Signal 0 only asks whether the process exists. A zombie would still answer, so a failure shows
  // that it was waited for as well.
  EXPECT_NE(::kill(shellPid, 0), 0) << "the shell ended and was reaped";
  EXPECT_TRUE(testing::ProcessEnds(jobPid)) << "its process group had the hang-up";
  EXPECT_EQ(testing::OpenDescriptors(), before);
}

}  // namespace
}  // namespace dorvale
