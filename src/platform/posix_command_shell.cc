// Forking the operator's shell, handing it the terminal, and waiting for it.
//
// The child reports a failed exec through a close-on-exec pipe: the parent
// reads end-of-file when the exec worked and the errno when it did not, so
// a shell that merely exits with 127 is not taken for one that never ran.
// Between fork and exec the child calls only async-signal-safe functions.
//
// Both sides put the child in its own process group and, where the program
// holds the terminal's foreground, give it to that group, as job-control
// shells do: whichever runs first, the shell never reads the terminal from
// the background. SIGTTOU is held off around every tcsetpgrp, since the
// caller may be in the background of the terminal just then.
//
// The shell's end is seen through a pidfd, which the clock polls like any
// other waker; the wait also looks every kLookInterval, because a pidfd
// says nothing of a stop, and because a kernel before 5.3 has no pidfds.
#include "platform/posix_command_shell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "base/errors.h"
#include "base/scope_guard.h"
#include "platform/pidfd.h"

namespace dorvale {
namespace {

// How often the wait looks at the shell besides its pidfd.
constexpr MonoTime kLookInterval = std::chrono::milliseconds(200);
// How long a hung-up shell may take to end before it is killed, and how
// long a killed one is waited for.
constexpr std::chrono::milliseconds kHangUpGrace{500};
constexpr std::chrono::milliseconds kKillGrace{500};
// How often a shell without a pidfd is looked at while it is hung up.
constexpr std::chrono::milliseconds kReapStep{10};

// Returns the operator's shell, /bin/sh when none is set.
std::string ShellPath() {
  const char* shell = std::getenv("SHELL");
  return shell && *shell ? shell : "/bin/sh";
}

// Holds one signal blocked for the calling thread while it lives.
class SignalHeld {
 public:
  explicit SignalHeld(int sig) {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, sig);
    ::pthread_sigmask(SIG_BLOCK, &held, &old_);
  }
  ~SignalHeld() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalHeld(const SignalHeld&) = delete;
  SignalHeld& operator=(const SignalHeld&) = delete;

 private:
  sigset_t old_{};
};

// The terminal's foreground, lent to the shell's group and taken back
// when this ends. Nothing is lent where the descriptor is not a terminal
// or its foreground is not the program's to lend.
class Foreground {
 public:
  explicit Foreground(int fd) : fd_(fd), ours_(::isatty(fd) && ::tcgetpgrp(fd) == ::getpgrp()) {}
  ~Foreground() {
    if (lent_) Set(::getpgrp());
  }
  Foreground(const Foreground&) = delete;
  Foreground& operator=(const Foreground&) = delete;

  // The terminal the child is to take the foreground of, or -1.
  int ChildTerminal() const { return ours_ ? fd_ : -1; }
  // Gives the foreground to process group `group`.
  void LendTo(pid_t group) {
    if (!ours_) return;
    Set(group);
    lent_ = true;
  }

 private:
  // Makes `group` the foreground, even from the background.
  void Set(pid_t group) {
    SignalHeld quiet(SIGTTOU);
    (void)::tcsetpgrp(fd_, group);
  }

  int fd_;
  bool ours_;
  bool lent_ = false;
};

// The child's report of its exec, read through the clock: end-of-file
// when the exec worked, the errno when it did not.
class ExecReport : public WaitSource {
 public:
  explicit ExecReport(UniqueFd& fd) : fd_(fd) {}
  int Fd() const override { return done_ ? -1 : fd_.Get(); }
  bool Ready() override { return done_; }
  // Reads the report; called only when the pipe is readable, so it never blocks.
  void Service() override {
    int err = 0;
    ssize_t n = ::read(fd_.Get(), &err, sizeof err);
    if (n < 0 && errno == EINTR) return;
    done_ = true;
    started_ = n == 0;
  }
  bool Started() const { return started_; }

 private:
  UniqueFd& fd_;
  bool done_ = false;
  bool started_ = false;
};

// The forked shell, leader of its own process group, as a waker of the
// clock: ready when it has ended or stopped. One that has not been reaped
// when this ends is hung up and reaped, so that no way out leaves the
// shell or its group behind.
class ShellProcess : public WaitSource {
 public:
  explicit ShellProcess(pid_t pid) : pid_(pid), pidfd_(OpenPidfd(pid)) {}
  ~ShellProcess() override {
    if (!ended_) HangUp();
  }
  ShellProcess(const ShellProcess&) = delete;
  ShellProcess& operator=(const ShellProcess&) = delete;

  int Fd() const override { return ended_ ? -1 : pidfd_.Get(); }
  bool Ready() override {
    if (!ended_ && !stopped_) Look();
    return ended_ || stopped_;
  }

  pid_t Pid() const { return pid_; }
  bool Ended() const { return ended_; }
  bool Stopped() const { return stopped_; }
  // True when the shell could not be waited for (another waiter took it).
  bool Lost() const { return lost_; }
  // Lets a stopped shell's group go on.
  void Continue() {
    stopped_ = false;
    ::kill(-pid_, SIGCONT);
  }

 private:
  void Look();
  void HangUp();
  bool AwaitEnd(std::chrono::milliseconds limit);

  pid_t pid_;
  UniqueFd pidfd_;
  bool ended_ = false;
  bool stopped_ = false;
  bool lost_ = false;
};

// Takes in, without waiting, whether the shell has ended or stopped.
void ShellProcess::Look() {
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid_, &status, WNOHANG | WUNTRACED);
  while (r < 0 && errno == EINTR);
  if (r == 0) return;
  if (r == pid_ && WIFSTOPPED(status)) {
    stopped_ = true;
    return;
  }
  ended_ = true;
  lost_ = r < 0;
}

// Ends the shell and its group as a hang-up of the terminal would: SIGHUP,
// with SIGCONT for whatever is stopped; a shell that will not end is
// killed.
void ShellProcess::HangUp() {
  ::kill(-pid_, SIGHUP);
  ::kill(-pid_, SIGCONT);
  if (AwaitEnd(kHangUpGrace)) return;
  ::kill(pid_, SIGKILL);
  AwaitEnd(kKillGrace);
}

// Waits up to `limit` for the shell to end and reaps it; false when it has
// not. This runs while the program unwinds, often to its end, so it waits
// in poll() of its own rather than through the clock: servicing the
// clock's sources again could throw out of a destructor. Every wait in it
// is bounded by `limit`.
bool ShellProcess::AwaitEnd(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    stopped_ = false;  // a stop reported now is answered by the SIGCONT already sent
    Look();
    if (ended_) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{pidfd_.Get(), POLLIN, 0};
    if (pidfd_)
      (void)::poll(&p, 1, static_cast<int>(left.count()));
    else
      (void)::poll(nullptr, 0, static_cast<int>(std::min(left, kReapStep).count()));
  }
}

// In the child: takes its own group and the foreground, resets every
// signal, execs the shell, reports a failure.
[[noreturn]] void ExecShell(const char* path, char* const argv[], int reportFd, int terminalFd) {
  ::setpgid(0, 0);
  if (terminalFd >= 0) (void)::tcsetpgrp(terminalFd, ::getpid());  // SIGTTOU is held by the parent's mask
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

// Forks the shell into a process group of its own and returns its pid;
// closes the parent's copy of the report pipe's writing end.
pid_t ForkShell(std::string& path, UniqueFd& reportWrite, const Foreground& foreground) {
  char* const argv[] = {path.data(), nullptr};
  SignalHeld quiet(SIGTTOU);  // inherited by the child for its tcsetpgrp
  pid_t pid = ::fork();
  if (pid == 0) ExecShell(path.c_str(), argv, reportWrite.Get(), foreground.ChildTerminal());
  int forkError = errno;
  reportWrite.Reset();  // the child's copy alone is left, so a worked exec reads as end-of-file
  if (pid < 0)
    throw BasicError(forkError == ENOMEM || forkError == EAGAIN ? kOutOfMemory : kIllegalFunctionCall, path);
  ::setpgid(pid, pid);  // EACCES once the child has exec'd: it has done so itself
  return pid;
}

// Sleeps through the clock until `waker` is ready.
void SleepUntilReady(Clock& clock, WaitSource& waker) {
  while (!waker.Ready()) clock.SleepUntil(clock.Now() + kLookInterval, {&waker});
}

}  // namespace

void PosixCommandShell::Run() {
  std::string path = ShellPath();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw BasicError(errno == EMFILE || errno == ENFILE ? kOutOfMemory : kIllegalFunctionCall,
                     "command shell");
  UniqueFd reportRead(fds[0]), reportWrite(fds[1]);

  // Destroyed after the shell, so the foreground comes back once it is gone.
  Foreground foreground(terminal_);
  ShellProcess shell(ForkShell(path, reportWrite, foreground));
  foreground.LendTo(shell.Pid());
  ExecReport report(reportRead);
  SleepUntilReady(clock_, report);
  for (;;) {
    SleepUntilReady(clock_, shell);
    if (shell.Ended()) break;
    foreground.LendTo(shell.Pid());
    shell.Continue();
  }
  if (!report.Started() || shell.Lost()) throw BasicError(kIllegalFunctionCall, path);
}

}  // namespace dorvale
