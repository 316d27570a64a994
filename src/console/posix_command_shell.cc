// Forking and waiting for the operator's shell.
//
// The child reports a failed exec through a close-on-exec pipe: the parent
// reads end-of-file when the exec worked and the errno when it did not, so
// a shell that merely exits with 127 is not taken for one that never ran.
// Between fork and exec the child calls only async-signal-safe functions.
#include "console/posix_command_shell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "console/errors.h"
#include "console/scope_guard.h"

namespace dorvale {
namespace {

// Returns the operator's shell, /bin/sh when none is set.
std::string ShellPath() {
  const char* shell = std::getenv("SHELL");
  return shell && *shell ? shell : "/bin/sh";
}

// While the shell runs, the parent ignores the keyboard signals and holds
// back SIGCHLD, so no handler of its own reaps the shell before waitpid.
class ParentSignalsForShell {
 public:
  ParentSignalsForShell() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &oldInt_);
    sigaction(SIGQUIT, &ignore, &oldQuit_);
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, &oldMask_);
  }
  ~ParentSignalsForShell() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGQUIT, &oldQuit_, nullptr);
    sigprocmask(SIG_SETMASK, &oldMask_, nullptr);
  }
  ParentSignalsForShell(const ParentSignalsForShell&) = delete;
  ParentSignalsForShell& operator=(const ParentSignalsForShell&) = delete;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldQuit_ {};
  sigset_t oldMask_{};
};

// In the child: resets every signal, execs the shell, reports a failure.
[[noreturn]] void ExecShell(const char* path, char* const argv[], int reportFd) {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execv(path, argv);
  int err = errno;
  (void)!::write(reportFd, &err, sizeof err);
  ::_exit(127);
}

// Waits for the child to end, through interruptions.
bool WaitForChild(pid_t pid) {
  int status;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Reads the child's exec report: true when the exec worked.
bool ExecSucceeded(int reportFd) {
  int err = 0;
  ssize_t n;
  do n = ::read(reportFd, &err, sizeof err);
  while (n < 0 && errno == EINTR);
  return n == 0;
}

}  // namespace

void PosixCommandShell::Run() {
  std::string path = ShellPath();
  char* const argv[] = {path.data(), nullptr};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw BasicError(errno == EMFILE || errno == ENFILE ? kOutOfMemory : kIllegalFunctionCall,
                     "command shell");
  UniqueFd reportRead(fds[0]), reportWrite(fds[1]);

  ParentSignalsForShell quiet;
  pid_t pid = ::fork();
  if (pid == 0) ExecShell(path.c_str(), argv, reportWrite.Get());
  int forkError = errno;
  reportWrite.Reset();  // the child's copy alone is left, so a worked exec reads as end-of-file
  if (pid < 0)
    throw BasicError(forkError == ENOMEM || forkError == EAGAIN ? kOutOfMemory : kIllegalFunctionCall, path);
  bool started = ExecSucceeded(reportRead.Get());
  bool waited = WaitForChild(pid);
  if (!started || !waited) throw BasicError(kIllegalFunctionCall, path);
}

}  // namespace dorvale
