// What the operator's hook is told: one event for every stored mail, binary
// file and recorded alert, with what came from the radio passed unchanged.
#include <gtest/gtest.h>

#include "mailbox/conversation.h"
#include "support/mailbox_fixture.h"

namespace dorvale {
namespace {

using testing::MailboxFixture;

TEST(MailHookEventsTest, AStoredMailNamesItsFileTheCallAsReportedAndItsLength) {
  MailboxFixture f;
  f.Connect("N0CALL;rm -rf ~");
  f.Lines({"hello\r\n", "/EX\r\n"});
  ASSERT_EQ(f.hook.notices.size(), 1u);
  EXPECT_EQ(f.hook.notices[0], (HookNotice{HookEvent::kMail, "N0CALL;R.100", "N0CALL;rm -rf ~", 7}));
  EXPECT_EQ(f.fs.Contents("N0CALL;R.100").size(), 7u);
}

TEST(MailHookEventsTest, AStoredBinaryFileNamesItsFileAndItsBytes) {
  MailboxFixture f;
  f.Connect("W1AW");
  f.Lines({"/B TEST.BIN\r\n", "abc\n", "de", "*** DISCONNECTED\r\n"});
  ASSERT_EQ(f.hook.notices.size(), 1u) << "the mail file that held the /B line is no mail";
  EXPECT_EQ(f.hook.notices[0], (HookNotice{HookEvent::kBinary, "TEST.BIN", "W1AW", 6}));
  EXPECT_EQ(f.fs.Contents("TEST.BIN"), "abc\nde");
}

TEST(MailHookEventsTest, ARecordedAlertNamesItsFileAndItsPrefix) {
  MailboxFixture f;
  f.Line("Varnholt BBS has mail for N0CALL\r\n");
  ASSERT_EQ(f.hook.notices.size(), 1u);
  const HookNotice& n = f.hook.notices[0];
  EXPECT_EQ(n.event, HookEvent::kAlert);
  EXPECT_EQ(n.file, "Varnholt_BBS_");
  EXPECT_EQ(n.call, "Varnholt BBS ") << "the prefix as configured, not as marked";
  EXPECT_EQ(n.bytes, static_cast<std::int64_t>(f.fs.Contents("Varnholt_BBS_").size()));
}

TEST(MailHookEventsTest, NothingStoredIsNothingTold) {
  MailboxFixture f;
  f.fs.FailCreateWith(61);
  f.Connect("N0CALL");
  f.Line("/EX\r\n");
  f.Line("Mail for N0CALL\r\n");
  EXPECT_TRUE(f.hook.notices.empty());
}

}  // namespace
}  // namespace dorvale
