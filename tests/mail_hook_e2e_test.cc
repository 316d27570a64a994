// End-to-end: the operator's hook run by the built dorvale for a caller's
// mail, a binary file and an alert, with what came from the radio reaching
// it as data only.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/mailbox_run.h"
#include "support/scoped_env.h"

namespace dorvale::testing {
namespace {

// Each event appends its four variables and a separator to hook.records.
const char* kRecorder =
    "printf 'event=%s file=%s call=%s bytes=%s\\n' "
    "\"$DORVALE_EVENT\" \"$DORVALE_FILE\" \"$DORVALE_CALL\" \"$DORVALE_BYTES\" >> hook.records";

// Waits until hook.records holds `lines` lines.
bool WaitRecords(const StationRun& run, std::size_t lines) {
  for (int i = 0; i < 1000; ++i) {
    std::string records = run.dir().Get("hook.records");
    if (records != "<missing>" &&
        static_cast<std::size_t>(std::count(records.begin(), records.end(), '\n')) >= lines)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(MailHookEndToEndTest, AMailABinaryFileAndAnAlertEachRunTheHookOnceWithTheirDetails) {
  TempDir home;
  home.Put("canary", "still here");
  ScopedEnv homeVariable("HOME", home.path());
  ScopedEnv hook("DORVALE_ON_MAIL", kRecorder);
  StationRun run(QuickMailboxLines(),
                 "wait-command RESTART 60\npause 1\n"
                 // No radio call holds blanks, so the hostile report is played
                 // as a monitored line: the station cannot tell the difference.
                 "beacon *** CONNECTED to N0CALL;rm -rf ~\npause 0.5\n"
                 // ... and so is the end of its link.
                 "beacon hello\nbeacon /EX\npause 0.5\nbeacon *** DISCONNECTED\npause 1\n"
                 "connect W1AW\nwait-for now! 30\nsend /B T.BIN\nwait-command T 30\npause 0.3\n"
                 "send-raw 0123456789\\n\nsend-raw /EX\\r\\n\n"
                 "wait-for Please disconnect 30\npause 0.5\ndisconnect\n"
                 "beacon Mail for N0CALL\n",
                 {kQuickGuard});
  ASSERT_TRUE(StartWaitingForMail(run));
  ASSERT_TRUE(WaitRecords(run, 3)) << run.dir().Get("hook.records");
  // The TNC, in command mode, answers the greeting too; that is stored.
  std::string mail = run.dir().Get("N0CALL;R.100");
  EXPECT_NE(mail.find("HELLO\r\n"), std::string::npos) << mail;
  EXPECT_EQ(run.dir().Get("hook.records"),
            "event=mail file=N0CALL;R.100 call=N0CALL;rm -rf ~ bytes=" + std::to_string(mail.size()) +
                "\n"
                "event=binary file=T.BIN call=W1AW bytes=11\n"
                "event=alert file=Mail call=Mail bytes=55\n");
  EXPECT_EQ(run.dir().Get("T.BIN"), "0123456789\n");
  EXPECT_EQ(home.Get("canary"), "still here") << "the call sign ran nothing";
  std::string log = run.dir().Get("dorvale-hook.log");
  EXPECT_NE(log, "<missing>") << "the hook keeps its log in the station directory";
  run.LeaveLoopAndExit();
}

TEST(MailHookEndToEndTest, AChattyHooksOutputNeverGrowsItsLogPastTheCap) {
  // Three mails, each printing 2 MB: the log never holds more than the
  // cap (1 MB, and one read of output), its old generation the same, and
  // the last mail's end is in the log.
  ScopedEnv hook("DORVALE_ON_MAIL",
                 "yes 'chatty hook output' | head -c 2000000; echo \"end of $DORVALE_FILE\"");
  std::string script = "wait-command RESTART 60\npause 1\n";
  for (int i = 0; i < 3; ++i)
    script += "connect W1AW\nwait-for now! 30\nsend mail " + std::to_string(i) +
              "\nsend /EX\nwait-for Please disconnect 30\ndisconnect\npause 0.5\n";
  StationRun run(QuickMailboxLines(), script);
  ASSERT_TRUE(StartWaitingForMail(run));
  ASSERT_TRUE(run.WaitSent("FROM W1AW.102", 30));
  std::string log;
  for (int i = 0; i < 1500 && log.find("end of W1AW.102\n") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = run.dir().Get("dorvale-hook.log");
  }
  ASSERT_NE(log.find("end of W1AW.102\n"), std::string::npos) << "the last hook's output is in the log";
  constexpr std::size_t kCap = 1024 * 1024, kRead = 64 * 1024;
  EXPECT_LE(log.size(), kCap + kRead);
  std::string old = run.dir().Get("dorvale-hook.log.1");
  EXPECT_GE(old.size(), kCap);
  EXPECT_LE(old.size(), kCap + kRead);
  run.LeaveLoopAndExit();
}

}  // namespace
}  // namespace dorvale::testing
