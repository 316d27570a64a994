// Starting, watching and reaping the hook commands.
//
// posix_spawn does the whole start in the child, between its fork and its
// exec (a new session, default signal actions and mask, /dev/null, the
// output pipe, the station directory, every other descriptor closed), so
// the station runs no code of its own in a forked child and learns at once
// when the command cannot be started. Only the station's own commands are reaped, each by its
// pid, so no other child (the operator's shell) is ever taken from its waiter.
#include "platform/posix_mail_hook.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/exec_args.h"
#include "platform/pidfd.h"

extern char** environ;

namespace dorvale {
namespace {

constexpr MonoTime kLookInterval = std::chrono::milliseconds(100);
// How much output is taken from a pipe at one service, so that a chatty
// command cannot keep the station from its work; and how much at most from
// a command that has just ended, whose output must come before its end in
// the log.
constexpr std::size_t kServiceRead = 64 * 1024;
constexpr std::size_t kEndRead = 1024 * 1024;
// Output pipes of ended commands kept open for what those commands left
// behind; the oldest beyond this is closed.
constexpr std::size_t kMaxLingering = 16;
// How long the relay's starting shell, which only puts the relay in the
// background, is waited for.
constexpr int kRelayStartMs = 500;
// Run limits this close together are enforced at one wake, so that the
// timer is never set to go off just after the hook has been serviced.
constexpr MonoTime kSlack = std::chrono::milliseconds(20);

// Takes the NUL bytes out of a value, which an environment cannot hold.
std::string EnvValue(const std::string& value) {
  std::string out;
  for (char c : value)
    if (c != '\0') out += c;
  return out;
}

// The station's environment with the event's details in place of any that
// were there.
std::vector<std::string> HookEnvironment(const HookNotice& n) {
  static const char* const kOwn[] = {"DORVALE_EVENT=", "DORVALE_FILE=", "DORVALE_CALL=", "DORVALE_BYTES="};
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    bool own = false;
    for (const char* name : kOwn) own |= std::strncmp(*e, name, std::strlen(name)) == 0;
    if (!own) env.emplace_back(*e);
  }
  env.push_back(std::string(kOwn[0]) + EventName(n.event));
  env.push_back(kOwn[1] + EnvValue(n.file));
  env.push_back(kOwn[2] + EnvValue(n.call));
  env.push_back(kOwn[3] + std::to_string(n.bytes));
  return env;
}

// Makes a text safe for one line of the log: control bytes become "?".
std::string LogSafe(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return out;
}

// Says how a command ended.
std::string EndOf(int status) {
  if (WIFEXITED(status)) return "ended, exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return std::string("ended by signal ") + std::to_string(WTERMSIG(status)) + " (" +
           ::strsignal(WTERMSIG(status)) + ")";
  return "ended";
}

// Writes a length of time in seconds, to three figures.
std::string Seconds(MonoTime t) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g s", std::chrono::duration<double>(t).count());
  return text;
}

// The attributes of a hook's process: a session of its own, every signal
// at its default action and none blocked.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attr_);
    sigset_t all, none;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// What a hook's process finds open: `input` (or /dev/null) for input,
// `output` (or /dev/null) for output and, unless `errors` is false, errors,
// nothing else; and its directory.
class SpawnFiles {
 public:
  SpawnFiles(int input, int output, const std::string& directory, bool errors = true) {
    posix_spawn_file_actions_init(&actions_);
    if (input >= 0)
      posix_spawn_file_actions_adddup2(&actions_, input, 0);
    else
      posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    if (output >= 0) {
      posix_spawn_file_actions_adddup2(&actions_, output, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
    }
    if (errors)
      posix_spawn_file_actions_adddup2(&actions_, 1, 2);
    else
      posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions_, directory.c_str());
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }
  ~SpawnFiles() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnFiles(const SpawnFiles&) = delete;
  SpawnFiles& operator=(const SpawnFiles&) = delete;
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

PosixMailHook::PosixMailHook(Clock& clock, std::string command, std::string directory, MailHookLimits limits)
    : clock_(clock),
      command_(std::move(command)),
      directory_(std::move(directory)),
      log_(directory_ + "/" + kHookLogName, limits.logCap),
      limits_(std::move(limits)),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      timer_(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
  if (epoll_ && timer_) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = timer_.Get();
    ::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, timer_.Get(), &ev);
  }
}

PosixMailHook::~PosixMailHook() {
  TakeAllOutput(kEndRead);
  for (Kind& kind : kinds_) {
    for (const HookNotice& n : kind.waiting) Log(n, "not run: the station is ending");
    if (!kind.running) continue;
    Log(kind.running->notice, "left running as the station ends");
    Relay(kind.running->output);
  }
  for (UniqueFd& output : lingering_) Relay(output);
}

void PosixMailHook::Notify(const HookNotice& notice) {
  try {
    Reap();
    Kind& kind = kinds_[static_cast<std::size_t>(notice.event)];
    if (!kind.running) {
      Start(kind, notice);
    } else if (kind.waiting.size() < limits_.queuePerEvent) {
      kind.waiting.push_back(notice);
    } else {
      Log(notice, "dropped: " + std::to_string(kind.waiting.size()) + " " + EventName(notice.event) +
                      " events are waiting already");
    }
    Rearm();
  } catch (const std::exception&) {
    // Out of memory at worst: the station goes on without this event.
  }
}

// The clock leaves a source out of its sleep for a while when its
// descriptor is still readable after Service(), so what turns ready
// meanwhile (a command ending just now) is handled here at once, a few
// rounds at most.
void PosixMailHook::Service() {
  for (int round = 0; round < 4; ++round) {
    std::uint64_t expirations;
    while (::read(timer_.Get(), &expirations, sizeof expirations) > 0) {
    }
    try {
      TakeAllOutput(kServiceRead);
      Reap();
    } catch (const std::exception&) {
    }
    Rearm();
    epoll_event ev;
    if (::epoll_wait(epoll_.Get(), &ev, 1, 0) <= 0) return;
  }
}

int PosixMailHook::Running() const {
  int n = 0;
  for (const Kind& kind : kinds_) n += kind.running.has_value();
  return n;
}

// Starts the command for one event; a command that cannot start is logged.
// Its output goes to a pipe of its own (to /dev/null when none can be made).
void PosixMailHook::Start(Kind& kind, const HookNotice& notice) {
  UniqueFd output, pipeWrite;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) == 0) {
    output.Reset(fds[0]);
    pipeWrite.Reset(fds[1]);
    ::fcntl(output.Get(), F_SETFL, ::fcntl(output.Get(), F_GETFL) | O_NONBLOCK);
  }
  SpawnFiles files(-1, pipeWrite.Get(), directory_);
  SpawnAttributes attributes;
  std::vector<std::string> args = {limits_.shell, "-c", command_, "dorvale-hook"};
  std::vector<std::string> env = HookEnvironment(notice);
  std::vector<char*> argv = ExecArgs(args);
  std::vector<char*> envp = ExecArgs(env);
  // Logged first, so that the command's own output follows the line.
  Log(notice, "starting");
  pid_t pid = -1;
  int err =
      ::posix_spawn(&pid, limits_.shell.c_str(), files.get(), attributes.get(), argv.data(), envp.data());
  pipeWrite.Reset();  // the command's copy alone is left, so that its end reads as end-of-file
  if (err != 0) {
    Log(notice, std::string("cannot start ") + limits_.shell + ": " + std::strerror(err));
    return;
  }
  // Moved in rather than made in place: clang 14 (the fuzz build) does not
  // see that a nested struct with member initialisers can be made empty.
  Child& child = kind.running.emplace(Child{});
  child.pid = pid;
  child.notice = notice;
  child.started = clock_.Now();
  child.output = std::move(output);
  if (child.output) Watch(child.output.Get());
  child.pidfd.Reset(OpenPidfd(pid));
  if (child.pidfd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = child.pidfd.Get();
    // A pidfd the epoll set does not watch would say nothing: the timer looks instead.
    if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, child.pidfd.Get(), &ev) != 0) child.pidfd.Reset();
  }
}

// Adds a descriptor to the epoll set, to be watched for reading. (Closing
// it takes it out again.)
void PosixMailHook::Watch(int fd) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  ::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &ev);
}

// Appends to the log what waits in an output pipe, up to `limit` bytes;
// true once the pipe has ended (it is then closed).
bool PosixMailHook::TakeOutput(UniqueFd& output, std::size_t limit) {
  if (!output) return true;
  char buffer[16 * 1024];
  for (std::size_t taken = 0; taken < limit;) {
    ssize_t n = ::read(output.Get(), buffer, std::min(sizeof buffer, limit - taken));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n <= 0) {
      output.Reset();
      return true;
    }
    log_.Append(std::string_view(buffer, static_cast<std::size_t>(n)));
    taken += static_cast<std::size_t>(n);
  }
  return false;
}

// Takes in the output of every command that runs, and of what ended ones
// left behind.
void PosixMailHook::TakeAllOutput(std::size_t limit) {
  for (Kind& kind : kinds_)
    if (kind.running) TakeOutput(kind.running->output, limit);
  std::erase_if(lingering_, [&](UniqueFd& output) { return TakeOutput(output, limit); });
}

// Hands an output pipe still open as the station ends to a relay that
// outlives it: the shell puts "head" and "cat" in the background, which
// append what fits under the log's cap and drop the rest, so that the
// command never writes to a pipe nobody reads. Only that first shell is
// waited for, briefly, in a poll of its own: this runs as the station ends,
// when the clock may be going away with it.
void PosixMailHook::Relay(UniqueFd& output) {
  if (!output) return;
  // The relay reads as programs do, waiting for what comes.
  ::fcntl(output.Get(), F_SETFL, ::fcntl(output.Get(), F_GETFL) & ~O_NONBLOCK);
  UniqueFd log = log_.Open();
  SpawnFiles files(output.Get(), log.Get(), directory_, false);
  SpawnAttributes attributes;
  // A list put in the background gets /dev/null for its input: the pipe
  // reaches it as descriptor 3.
  std::vector<std::string> args = {limits_.shell, "-c",
                                   "exec 3<&0; (head -c \"$1\" <&3; exec cat <&3 >/dev/null 3<&-) &",
                                   "dorvale-hook-relay", std::to_string(log ? log_.Room() : 0)};
  std::vector<char*> argv = ExecArgs(args);
  pid_t pid = -1;
  int err = ::posix_spawn(&pid, limits_.shell.c_str(), files.get(), attributes.get(), argv.data(), environ);
  output.Reset();
  if (err != 0) return;
  UniqueFd pidfd(OpenPidfd(pid));
  if (pidfd) {
    pollfd p{pidfd.Get(), POLLIN, 0};
    (void)::poll(&p, 1, kRelayStartMs);
  }
  (void)::waitpid(pid, nullptr, WNOHANG);
}

// Reaps every command that ended, stops those past their limit, and starts
// what waits.
void PosixMailHook::Reap() {
  MonoTime now = clock_.Now();
  for (Kind& kind : kinds_) {
    if (kind.running && ReapOne(*kind.running)) kind.running.reset();
    if (kind.running) EnforceLimit(*kind.running, now);
    StartWaiting(kind);
  }
}

// Reaps a command if it has ended; true when it is gone. (Closing its pidfd
// takes it out of the epoll set.)
bool PosixMailHook::ReapOne(Child& child) {
  int status = 0;
  pid_t r;
  do r = ::waitpid(child.pid, &status, WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  // What it printed comes before its end; what it left behind may go on.
  if (!TakeOutput(child.output, kEndRead)) {
    lingering_.push_back(std::move(child.output));
    if (lingering_.size() > kMaxLingering) lingering_.pop_front();
  }
  Log(child.notice, "process " + std::to_string(child.pid) + " " +
                        (r == child.pid ? EndOf(status) : "ended (reaped elsewhere)"));
  return true;
}

// Stops a command that has run too long: SIGTERM, then SIGKILL, each to its
// whole process group. The group is still the command's: its leader is not
// yet reaped, so its number cannot have been given to another.
//
// A command that is sent a signal is looked at by the timer from then on,
// not by its pidfd: it often dies at once, which would leave the pidfd
// readable just after Service() and have the clock mute the hook for a
// while.
void PosixMailHook::EnforceLimit(Child& child, MonoTime now) {
  MonoTime ran = now + kSlack - child.started;
  const char* signal = nullptr;
  if (!child.stopped && ran >= limits_.runLimit) {
    child.stopped = true;
    signal = "SIGTERM";
    ::kill(-child.pid, SIGTERM);
  } else if (child.stopped && !child.killed && ran >= limits_.runLimit + limits_.killGrace) {
    child.killed = true;
    signal = "SIGKILL";
    ::kill(-child.pid, SIGKILL);
  }
  if (!signal) return;
  child.pidfd.Reset();
  Log(child.notice, "process " + std::to_string(child.pid) + " still running after " +
                        Seconds(now - child.started) + ": sent " + signal);
}

// Starts the next waiting event of a kind whose command has ended.
void PosixMailHook::StartWaiting(Kind& kind) {
  while (!kind.running && !kind.waiting.empty()) {
    HookNotice next = std::move(kind.waiting.front());
    kind.waiting.pop_front();
    Start(kind, next);
  }
}

// Sets the timer to the next run limit, sooner where a command has no pidfd
// to say when it ends; off when nothing runs.
void PosixMailHook::Rearm() {
  MonoTime now = clock_.Now();
  MonoTime next = kForever;
  for (const Kind& kind : kinds_) {
    if (!kind.running) continue;
    const Child& c = *kind.running;
    MonoTime limit = c.started + limits_.runLimit + (c.stopped ? limits_.killGrace : MonoTime(0));
    if (!c.killed) next = std::min(next, limit);
    if (!c.pidfd) next = std::min(next, now + kLookInterval);
  }
  itimerspec when{};
  if (next != kForever) {
    auto wait = std::max<MonoTime>(next - now, kSlack);
    when.it_value.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
    when.it_value.tv_nsec = static_cast<long>((wait % std::chrono::seconds(1)).count() * 1000);
  }
  ::timerfd_settime(timer_.Get(), 0, &when, nullptr);
}

// Appends one line to the log: date, time, event, file and call, and what happened.
void PosixMailHook::Log(const HookNotice& notice, const std::string& text) {
  LocalDateTime t = clock_.LocalNow();
  std::string line = FormatDate(t) + " " + FormatTime(t) + " " + EventName(notice.event) + " " +
                     LogSafe(notice.file) + " (" + LogSafe(notice.call) + ", " +
                     std::to_string(notice.bytes) + " bytes): " + text + "\n";
  log_.Append(line);
}

}  // namespace dorvale
