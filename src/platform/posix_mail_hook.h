// The operator's hook command, run in the background.
//
// Each event runs `/bin/sh -c COMMAND` in the station directory, with
// DORVALE_EVENT, DORVALE_FILE, DORVALE_CALL and DORVALE_BYTES added to the
// environment. The details are never put into the command line, so a call
// sign such as "N0CALL;rm -rf ~" reaches the command unchanged as a value.
// The command has /dev/null for its input, its output and errors go to
// dorvale-hook.log in the station directory (never the screen), and it runs
// in a session of its own: no controlling terminal, its own process group,
// no descriptor of the station's but 0, 1 and 2.
//
// The output reaches the log through a pipe that the station reads, so that
// the log stays capped however much a command prints: past 1 MB it becomes
// dorvale-hook.log.1 and a new log begins. A command that prints faster than
// the station takes it in waits on its pipe. Output of what a command leaves
// behind (a job in the background) is taken in until the last writer ends.
//
// The station never waits for it. At most one command runs at a time for
// each kind of event; later events of that kind wait in a short queue, and
// what does not fit is dropped and said so in the log. A command still
// running after the run limit (10 minutes) is sent SIGTERM with its whole
// process group, and SIGKILL a grace time (10 s) later. The log records
// every start, end, refusal and drop with the date and time.
//
// Ends and output are noticed without polling: the hook is a background
// source of the clock, its descriptor an epoll set of one pidfd per running
// command, a timer for the run limits, and the output pipes. Where the
// kernel has no pidfds, the timer looks at the commands ten times a second
// while any runs. Commands still running when the station ends are left to
// finish: their pipes are handed to a small relay in the shell (head and
// cat), which appends to the log what fits under the cap and drops the rest.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <deque>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/scope_guard.h"
#include "console/mail_hook.h"
#include "platform/capped_log.h"

namespace dorvale {

struct MailHookLimits {
  std::size_t queuePerEvent = 16;  // events of one kind waiting at most
  MonoTime runLimit = std::chrono::minutes(10);
  MonoTime killGrace = std::chrono::seconds(10);
  std::string shell = "/bin/sh";
  std::uint64_t logCap = kLogCap;  // the log's size past which it begins afresh
};

class PosixMailHook : public MailHook, public WaitSource {
 public:
  // Runs `command` for each event, in `directory` (the station directory),
  // whose dorvale-hook.log takes the output.
  PosixMailHook(Clock& clock, std::string command, std::string directory, MailHookLimits limits = {});
  ~PosixMailHook() override;
  PosixMailHook(const PosixMailHook&) = delete;
  PosixMailHook& operator=(const PosixMailHook&) = delete;

  // Starts the command for `notice`, or queues or drops it when one for the
  // same kind of event still runs. Never throws, never waits.
  void Notify(const HookNotice& notice) override;

  int Fd() const override { return epoll_.Get(); }
  bool Ready() override { return false; }
  // Reaps the commands that ended, stops those past their limit, and starts
  // the next waiting ones.
  void Service() override;

  // The commands running now.
  int Running() const;

 private:
  struct Child {
    pid_t pid = -1;
    UniqueFd pidfd;
    UniqueFd output;  // the reading end of the command's output pipe
    HookNotice notice;
    MonoTime started{};
    bool stopped = false;  // SIGTERM sent
    bool killed = false;   // SIGKILL sent
  };
  struct Kind {
    std::optional<Child> running;
    std::deque<HookNotice> waiting;
  };

  void Start(Kind& kind, const HookNotice& notice);
  void Watch(int fd);
  bool TakeOutput(UniqueFd& output, std::size_t limit);
  void TakeAllOutput(std::size_t limit);
  void Relay(UniqueFd& output);
  void Reap();
  bool ReapOne(Child& child);
  void EnforceLimit(Child& child, MonoTime now);
  void StartWaiting(Kind& kind);
  void Rearm();
  void Log(const HookNotice& notice, const std::string& text);

  Clock& clock_;
  std::string command_;
  std::string directory_;
  CappedLog log_;
  MailHookLimits limits_;
  UniqueFd epoll_;
  UniqueFd timer_;
  std::array<Kind, 3> kinds_;
  // Output pipes whose command has ended but whose writers have not.
  std::deque<UniqueFd> lingering_;
};

}  // namespace dorvale
