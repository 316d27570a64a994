#include "console/posix_command_shell.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "console/errors.h"
#include "support/error_of.h"
#include "support/open_fds.h"
#include "support/temp_dir.h"

namespace dorvale {
namespace {

using testing::ErrorOf;
using testing::TempDir;

// Points $SHELL at scripts in a temporary directory, restoring it after.
class PosixCommandShellTest : public ::testing::Test {
 protected:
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
  PosixCommandShell shell;

 private:
  std::optional<std::string> oldShell_;
};

TEST_F(PosixCommandShellTest, RunsTheShellToItsEnd) {
  UseScript("sleep 0.2\necho ran > '" + dir.Path("out") + "'\nexit 3\n");
  shell.Run();
  EXPECT_EQ(dir.Get("out"), "ran\n");  // waited for, and its exit status is no error
}

// Returns the hexadecimal signal mask written by `grep Sig... /proc/.../status`.
unsigned long long Mask(const std::string& line) {
  return std::strtoull(line.substr(line.find('\t') + 1).c_str(), nullptr, 16);
}

TEST_F(PosixCommandShellTest, TheShellGetsDefaultSignalsWhileTheProgramIgnoresTheKeyboard) {
  UseScript("grep SigIgn /proc/$$/status > '" + dir.Path("child") + "'\n" +
            "grep SigIgn /proc/$PPID/status > '" + dir.Path("parent") + "'\n");
  struct sigaction mine {
  }, before{}, after{};
  mine.sa_handler = [](int) {};
  sigaction(SIGINT, &mine, &before);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR1, &ignore, nullptr);

  shell.Run();

  sigaction(SIGINT, &before, &after);
  signal(SIGUSR1, SIG_DFL);
  EXPECT_EQ(after.sa_handler, mine.sa_handler);
  EXPECT_EQ(Mask(dir.Get("child")), 0u);
  unsigned long long keyboard = (1ull << (SIGINT - 1)) | (1ull << (SIGQUIT - 1));
  EXPECT_EQ(Mask(dir.Get("parent")) & keyboard, keyboard);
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
  UseScript("exit 127\n");
  EXPECT_EQ(ErrorOf([&] { shell.Run(); }), 0);
}

}  // namespace
}  // namespace dorvale
