/*
 * Drives PosixMailHook with real shell commands and judges it by the files they write, its log and
 * the state of their processes. Hook() builds the object and registers it with the clock; Notify()
 * hands it an event, and the test then sleeps through that same clock until the command has ended
 * or a file shows the expected text. The hook has to come off the clock before it is destroyed,
 * which Hook(), TearDown() and the test of a station ending see to.
 */
#include "platform/posix_mail_hook.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "platform/system_clock.h"
#include "support/temp_dir.h"

namespace dorvale {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Wakes a sleep once no hook command runs any more.
struct IdleWaker : WaitSource {
  explicit IdleWaker(PosixMailHook& h) : hook(h) {}
  bool Ready() override { return hook.Running() == 0; }
  PosixMailHook& hook;
};

// Tells whether a process of a group is still alive (zombies waiting for
// whoever adopted them do not count).
bool GroupLives(pid_t group) {
  // A process name may hold spaces and parentheses, so the fields are read after the last ')': "12
  // (a) b) S 1 12" gives state S, parent 1 and group 12. Entries that are no process, or that
  // vanish during the scan, yield no such line and are skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat) || stat.rfind(')') == std::string::npos) continue;
    std::istringstream rest(stat.substr(stat.rfind(')') + 1));
    char state = 0;
    pid_t ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == group && state != 'Z') return true;
  }
  return false;
}

class MailHookTest : public ::testing::Test {
 protected:
  // Makes the hook under test, its output going to the temporary directory.
  PosixMailHook& Hook(const std::string& command, MailHookLimits limits = {}) {
    // emplace destroys the previous hook, so the clock must let go of its address first.
    if (hook_) clock.RemoveBackground(&*hook_);
    hook_.emplace(clock, command, dir.path(), limits);
    clock.AddBackground(&*hook_);
    return *hook_;
  }
  void TearDown() override {
    if (hook_) clock.RemoveBackground(&*hook_);
  }
  // Sleeps through the clock, as the station does, until no command runs.
  bool WaitIdle(double seconds = 20) {
    IdleWaker idle(*hook_);
    clock.SleepUntil(
        clock.Now() + std::chrono::duration_cast<MonoTime>(std::chrono::duration<double>(seconds)), {&idle});
    // Asking again after the sleep tells the two ways it can end apart: true if the commands are
    // done, false if the deadline came first.
    return idle.Ready();
  }
  // Sleeps through the clock until `ok` holds.
  bool WaitFor(const std::function<bool()>& ok, double seconds = 20) {
    MonoTime end = clock.Now() + std::chrono::duration_cast<MonoTime>(std::chrono::duration<double>(seconds));
    // The condition is tested before the deadline, so one that already holds succeeds without a
    // sleep. The short sleeps go through the clock, where the hook is registered, so that its work
    // can go on between tests.
    while (!ok()) {
      if (clock.Now() > end) return false;
      clock.SleepUntil(clock.Now() + 20ms, {});
    }
    return true;
  }
  std::string Log() const { return dir.Get(kHookLogName); }

  // Members are destroyed in reverse order: the hook goes first, then the clock it was built with,
  // and the directory it writes to last.
  TempDir dir;
  SystemClock clock;
  std::optional<PosixMailHook> hook_;
};

TEST_F(MailHookTest, TheDetailsReachTheCommandOnlyThroughItsEnvironment) {
  // A home of the test's own, so that a broken hook could only empty that.
  std::string home = dir.Path("home");
  dir.MakeDirectory("home");
  dir.Put("home/canary", "still here");
  const char* oldHome = std::getenv("HOME");
  std::string savedHome = oldHome ? oldHome : "";
  setenv("HOME", home.c_str(), 1);
  // A value already in the environment must give way to the event's own; otherwise the cases below
  // would print "inherited".
  setenv("DORVALE_CALL", "inherited", 1);

  // The case number is passed as the byte count, so each case writes a file of its own: the first
  // one leaves "mail|W1AW.100|W1AW|0" in out.0.
  PosixMailHook& hook = Hook(
      "printf '%s|%s|%s|%s' \"$DORVALE_EVENT\" \"$DORVALE_FILE\" \"$DORVALE_CALL\" \"$DORVALE_BYTES\""
      " > \"out.$DORVALE_BYTES\"");
  struct Case {
    HookEvent event;
    std::string file, call, expected;
  };
  // The calls hold shell syntax that would create PWNED or delete files if the shell ever parsed
  // it. The last has an explicit length of 8 to keep its embedded NUL; an environment string ends
  // at a NUL, so the hook is expected to drop that byte and pass NULCALL.
  const Case cases[] = {
      {HookEvent::kMail, "W1AW.100", "W1AW", "mail|W1AW.100|W1AW"},
      {HookEvent::kBinary, "PIC.JPG", "N0CALL;rm -rf ~", "binary|PIC.JPG|N0CALL;rm -rf ~"},
      {HookEvent::kAlert, "Mail", "$(touch PWNED)", "alert|Mail|$(touch PWNED)"},
      {HookEvent::kMail, "X.101", "`touch PWNED`", "mail|X.101|`touch PWNED`"},
      {HookEvent::kMail, "Y.102", "A' ; touch PWNED ; '", "mail|Y.102|A' ; touch PWNED ; '"},
      {HookEvent::kMail, "Z.103", "B\"\n touch PWNED", "mail|Z.103|B\"\n touch PWNED"},
      {HookEvent::kMail, "-n.104", std::string("NUL\0CALL", 8), "mail|-n.104|NULCALL"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    hook.Notify({c.event, c.file, c.call, static_cast<std::int64_t>(i)});
    ASSERT_TRUE(WaitIdle()) << c.call;
    EXPECT_EQ(dir.Get("out." + std::to_string(i)), c.expected + "|" + std::to_string(i)) << c.call;
  }
  EXPECT_EQ(dir.Get("PWNED"), "<missing>");
  EXPECT_EQ(dir.Get("home/PWNED"), "<missing>");
  EXPECT_EQ(dir.Get("home/canary"), "still here");
  if (oldHome)
    setenv("HOME", savedHome.c_str(), 1);
  else
    unsetenv("HOME");
  unsetenv("DORVALE_CALL");
}

TEST_F(MailHookTest, TheCommandRunsDetachedWithItsOutputInTheLog) {
  // A descriptor the station forgot to mark close-on-exec must not reach it.
  int leaked = dup2(2, 50);
  // dup2 leaves close-on-exec off on the copy, so a plain exec would hand descriptor 50 to the
  // command.
  ASSERT_EQ(leaked, 50);
  // cat returns only at the end of its input, so the command would hang here if its input stayed
  // open. The final exec lets ls take the shell's place and list the descriptors it inherited.
  PosixMailHook& hook = Hook(
      "echo \"input: $(cat)\"; echo to-stderr >&2;"
      " read -r pid comm state ppid pgrp sid tty rest < /proc/$$/stat;"
      " echo \"group: $((pgrp == pid)) session: $((sid == pid)) tty: $tty\"; echo \"dir: $(pwd)\";"
      " exec ls /proc/self/fd > fds");
  hook.Notify({HookEvent::kMail, "W1AW.100", "W1AW", 12});
  ASSERT_TRUE(WaitIdle());
  close(leaked);
  std::string log = Log();
  EXPECT_NE(log.find("\ninput: \n"), std::string::npos) << log;
  EXPECT_NE(log.find("\nto-stderr\n"), std::string::npos) << log;
  EXPECT_EQ(dir.Get("fds"), "0\n1\n2\n3\n") << "its input and output, and the directory ls reads";
  EXPECT_NE(log.find("\ngroup: 1 session: 1 tty: 0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\ndir: " + dir.path() + "\n"), std::string::npos) << log;
  // [^]* matches newlines too, which a dot does not, so the pattern can span the command's output
  // between the starting and ending records.
  std::regex record(R"(^\d\d-\d\d-\d{4} \d\d:\d\d:\d\d mail W1AW\.100 \(W1AW, 12 bytes\): starting\n)"
                    R"([^]*\n\d\d-\d\d-\d{4} \d\d:\d\d:\d\d mail W1AW\.100 \(W1AW, 12 bytes\): )"
                    R"(process \d+ ended, exit status 0\n$)");
  EXPECT_TRUE(std::regex_search(log, record)) << log;
}

TEST_F(MailHookTest, NotifyNeverWaitsAndTheEndIsReapedAsItComes) {
  PosixMailHook& hook = Hook("echo $$ > pid; sleep 0.5");
  auto before = std::chrono::steady_clock::now();
  hook.Notify({HookEvent::kAlert, "Mail", "Mail", 40});
  EXPECT_LT(std::chrono::steady_clock::now() - before, 0.4s) << "Notify waited for the command";
  EXPECT_EQ(hook.Running(), 1);
  // Waiting for the newline makes sure the whole number has been written before stoi reads it.
  ASSERT_TRUE(WaitFor([&] { return dir.Get("pid").find('\n') != std::string::npos; }));
  pid_t pid = std::stoi(dir.Get("pid"));
  // One sleep through the clock ends when the command does, not at its deadline.
  before = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitIdle(30));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 15s);
  // With the child already reaped, waitpid has nothing to find and fails with ECHILD; a zombie
  // would have returned its pid.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "reaped already, no zombie left";
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(MailHookTest, OneCommandAtATimeForEachEventTheRestWaitOrAreDropped) {
  MailHookLimits limits;
  limits.queuePerEvent = 2;
  PosixMailHook& hook = Hook(
      "echo \"start $DORVALE_EVENT $DORVALE_BYTES\" >> order; sleep 0.2;"
      " echo \"end $DORVALE_EVENT $DORVALE_BYTES\" >> order",
      limits);
  // Mail 1 starts at once, 2 and 3 fill the queue of two, and 4 and 5 are dropped.
  for (int i = 1; i <= 5; ++i) hook.Notify({HookEvent::kMail, "M." + std::to_string(i), "W1AW", i});
  hook.Notify({HookEvent::kAlert, "Mail", "Mail", 9});
  EXPECT_EQ(hook.Running(), 2) << "an alert does not wait for the mail";
  ASSERT_TRUE(WaitIdle());
  std::string order = dir.Get("order");
  std::string mails;
  // Only the mail lines are collected, because the alert runs alongside and its lines may fall
  // anywhere between them.
  for (std::size_t at = 0, end; (end = order.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = order.substr(at, end - at);
    if (line.find(" mail ") != std::string::npos) mails += line + ";";
  }
  EXPECT_EQ(mails, "start mail 1;end mail 1;start mail 2;end mail 2;start mail 3;end mail 3;");
  EXPECT_LT(order.find("start alert 9"), order.find("end mail 1")) << order;
  std::string log = Log();
  // file[2] is the digit in the name, which is also the byte count given to Notify: "M.4" is
  // logged with 4 bytes.
  for (const char* file : {"M.4", "M.5"})
    EXPECT_NE(log.find(std::string("mail ") + file + " (W1AW, " + file[2] +
                       " bytes): dropped: 2 mail events are waiting already"),
              std::string::npos)
        << log;
}

TEST_F(MailHookTest, ACommandThatHangsIsStoppedThenKilledWithItsGroup) {
  MailHookLimits limits;
  limits.runLimit = 300ms;
  limits.killGrace = 300ms;
  // The mail command dies of SIGTERM after about 0.3 s. The alert's shell ignores SIGTERM, and its
  // sleep inherits that, so it takes the SIGKILL that follows after a further 0.3 s of grace.
  PosixMailHook& hook = Hook(
      "echo $$ > $DORVALE_EVENT.pid; case $DORVALE_EVENT in mail) sleep 30;; alert) trap '' TERM; sleep 30;; esac",
      limits);
  hook.Notify({HookEvent::kMail, "M.100", "W1AW", 1});
  hook.Notify({HookEvent::kAlert, "Mail", "Mail", 2});
  ASSERT_TRUE(WaitIdle(30)) << Log();
  std::string log = Log();
  for (const char* record :
       {R"(mail M\.100 \(W1AW, 1 bytes\): process \d+ still running after [0-9.]+ s: sent SIGTERM)",
        R"(mail M\.100 \(W1AW, 1 bytes\): process \d+ ended by signal 15)",
        R"(alert Mail \(Mail, 2 bytes\): process \d+ still running after [0-9.]+ s: sent SIGKILL)",
        R"(alert Mail \(Mail, 2 bytes\): process \d+ ended by signal 9)"})
    EXPECT_TRUE(std::regex_search(log, std::regex(record))) << record << "\n" << log;
  for (const char* event : {"mail", "alert"}) {
    // The shell leads its own group, so its pid is also the group's number. atoi turns a missing
    // file's text into 0, which the next check rejects.
    pid_t group = std::atoi(dir.Get(std::string(event) + ".pid").c_str());
    ASSERT_GT(group, 0) << event;
    EXPECT_TRUE(WaitFor([&] { return !GroupLives(group); }, 10))
        << "the sleep in group " << group << " lives on";
  }
}

TEST_F(MailHookTest, ACommandThatCannotStartOrFailsIsOnlyLogged) {
  MailHookLimits noShell;
  noShell.shell = "/nonexistent/sh";
  PosixMailHook& broken = Hook("true", noShell);
  broken.Notify({HookEvent::kMail, "M.100", "W1AW", 1});
  // A second event of the same kind shows that a failed start does not keep its place: it is tried
  // in turn instead of waiting behind the first.
  broken.Notify({HookEvent::kMail, "M.101", "W1AW", 2});
  EXPECT_EQ(broken.Running(), 0);
  EXPECT_NE(Log().find("mail M.101 (W1AW, 2 bytes): cannot start /nonexistent/sh: No such file or directory"),
            std::string::npos)
      << Log();

  PosixMailHook& failing = Hook("echo failing; exit 3");
  failing.Notify({HookEvent::kBinary, "B.BIN", "W1AW", 3});
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(std::regex_search(
      Log(), std::regex(R"(binary B\.BIN \(W1AW, 3 bytes\): process \d+ ended, exit status 3)")))
      << Log();
}

TEST_F(MailHookTest, AChattyCommandsOutputKeepsTheLogCapped) {
  // 3 MB of output with a cap of 100 kB: the log and its old generation
  // hold at most a cap each (and a read of output more), and the command's
  // end, after all it printed, is the log's last line.
  MailHookLimits limits;
  limits.logCap = 100 * 1024;
  PosixMailHook& hook = Hook("yes 'a chatty hook' | head -c 3000000; echo done > done.txt", limits);
  hook.Notify({HookEvent::kMail, "M.100", "W1AW", 1});
  ASSERT_TRUE(WaitIdle(60));
  EXPECT_EQ(dir.Get("done.txt"), "done\n") << "the command ran to its end";
  std::string log = Log(), old = dir.Get(std::string(kHookLogName) + ".1");
  EXPECT_LE(log.size(), limits.logCap + 64 * 1024);
  EXPECT_GE(old.size(), limits.logCap);
  EXPECT_LE(old.size(), limits.logCap + 64 * 1024);
  // 3,000,000 bytes end 10 bytes into a line of 14.
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"(\na chatty h\d\d-\d\d-\d{4} \d\d:\d\d:\d\d mail M\.100 \(W1AW, 1 bytes\): )"
                      R"(process \d+ ended, exit status 0\n$)")))
      << log.substr(log.size() > 300 ? log.size() - 300 : 0);
}

TEST_F(MailHookTest, WhatACommandLeavesBehindStillReachesTheLog) {
  // The background subshell keeps the output open after the shell has exited, so the command's end
  // has to be noticed from the process, not from the end of its output.
  PosixMailHook& hook = Hook("(sleep 0.3; echo left behind) & echo ended soon");
  hook.Notify({HookEvent::kAlert, "Mail", "Mail", 1});
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(WaitFor([&] { return Log().find("\nleft behind\n") != std::string::npos; }, 10)) << Log();
  EXPECT_LT(Log().find("ended, exit status 0"), Log().find("left behind"));
}

TEST_F(MailHookTest, ACommandStillRunningWhenTheStationEndsFinishesAndIsLogged) {
  PosixMailHook& hook = Hook("sleep 0.5; echo after the station; echo done > done.txt");
  hook.Notify({HookEvent::kMail, "M.100", "W1AW", 1});
  // The command must have started before the hook is destroyed.
  ASSERT_TRUE(WaitFor([&] { return Log().find("starting") != std::string::npos; }));
  clock.RemoveBackground(&*hook_);
  hook_.reset();
  // A write to a pipe without a reader would normally kill the shell with SIGPIPE at its first
  // echo, and done.txt would never appear.
  EXPECT_TRUE(WaitFor([&] { return dir.Get("done.txt") == "done\n"; }, 10))
      << "its writes met no closed pipe";
  EXPECT_TRUE(WaitFor([&] { return Log().find("\nafter the station\n") != std::string::npos; }, 10)) << Log();
  EXPECT_NE(Log().find("left running as the station ends"), std::string::npos);
}

TEST_F(MailHookTest, ALogThatCannotBeWrittenStopsNothing) {
  // A directory under the log's name makes opening it for writing fail, whatever the user's
  // permissions.
  dir.MakeDirectory(kHookLogName);
  PosixMailHook& hook = Hook("echo ran > ran.txt; echo lost");
  hook.Notify({HookEvent::kMail, "M.100", "W1AW", 1});
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(dir.Get("ran.txt"), "ran\n");
}

}  // namespace
}  // namespace dorvale
