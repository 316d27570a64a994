#include "mailbox/conversation.h"

#include <gtest/gtest.h>

#include "mailbox/mail_file.h"
#include "session/comms_loop.h"
#include "state/pauses.h"
#include "support/mailbox_fixture.h"

namespace dorvale {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::DefaultReceipt;
using testing::kDefaultGreeting;
using testing::MailboxFixture;

class ConversationTest : public ::testing::Test {
 protected:
  SessionState& st() { return f.station.session; }
  MailboxFixture f;
};

TEST_F(ConversationTest, ACallerIsGreetedAndTheMailStoredAndReceipted) {
  f.screen.SetCursor(3, 1);
  f.Line("*** CONNECTED to N0CALL\r\n");
  EXPECT_EQ(f.screen.RowText(3), "*** CONNECTED to N0CALL");
  EXPECT_EQ(f.port.AllWritten(), kDefaultGreeting);
  EXPECT_EQ(f.port.written.at(0).at, kPausePass * 25000) << "after the long pause";
  EXPECT_EQ(st().mailSessionOpen, 1);
  f.port.ClearWritten();
  f.Lines({"hello\r\n", "world\r\n"});
  EXPECT_TRUE(f.OnScreen("hello"));
  EXPECT_EQ(f.Sent(), "") << "nothing goes back while the caller writes";
  f.Line("/ex\r\n");
  EXPECT_EQ(f.fs.Contents("N0CALL.100"), "HELLO\r\nWORLD\r\n");
  EXPECT_EQ(f.Sent(), DefaultReceipt("N0CALL.100"));
  EXPECT_EQ(f.screen.RowText(25), "MAIL RECEIVED FROM N0CALL.100");
  EXPECT_FALSE(f.files.IsOpen(kMailChannel));
  EXPECT_EQ(st().mailSessionOpen, 0);
  EXPECT_EQ(st().mailWaitMode, 1) << "still waiting for mail";
}

TEST_F(ConversationTest, TheLinesThatEndAConversation) {
  for (const char* end : {"/EX\r\n", "/exit\r\n", "/Ex", "?WHAT\r\n", "?what is this\r\n",
                          "*** DISCONNECTED\r\n", "*** disconnected", "*** DISCONNECTED"}) {
    MailboxFixture g;
    g.Connect("W1AW");
    g.Lines({"first\r\n", end});
    EXPECT_EQ(g.fs.Contents("W1AW.100"), "FIRST\r\n") << end;
    EXPECT_EQ(g.Sent(), DefaultReceipt("W1AW.100")) << end;
    EXPECT_EQ(g.station.session.mailSessionOpen, 0) << end;
  }
}

TEST_F(ConversationTest, LinesAreStoredInCapitalsWithNothingAdded) {
  f.Connect("N0CALL");
  f.Lines({"Mixed Case 123 äß\r\n", "no line end", "\r\n", "cmd:", "CMD: stored\r\n",
           "*** CONNECTED to W1AW\r\n", "/EXTRA", ""});
  EXPECT_EQ(f.fs.Contents("N0CALL.100"),
            "MIXED CASE 123 äß\r\nNO LINE END\r\nCMD: STORED\r\n*** CONNECTED TO W1AW\r\n");
  EXPECT_TRUE(f.OnScreen("cmd:")) << "the prompt is shown";
}

TEST_F(ConversationTest, EveryCallerGetsTheNextFreeName) {
  f.fs.SetFile("N0CALL.100", "kept");
  f.fs.SetFile("N0CALL.101", "kept");
  f.Connect("N0CALL");
  f.Line("/EX\r\n");
  EXPECT_EQ(f.Sent(), DefaultReceipt("N0CALL.102"));
  f.Disconnect();
  f.Connect("W1AW-5");
  f.Line("/EX\r\n");
  EXPECT_EQ(f.Sent(), DefaultReceipt("W1AW_5.103"));
  f.Disconnect();
  f.Connect("N0CALL ABCDEF");
  f.Line("/EX\r\n");
  EXPECT_EQ(f.Sent(), DefaultReceipt("N0CALL_A.104"));
  f.Disconnect();
  f.Line("*** CONNECTED\r\n");
  f.port.ClearWritten();
  f.Line("/EX\r\n");
  EXPECT_EQ(f.Sent(), DefaultReceipt("NOHAMCAL.105"));
  EXPECT_EQ(f.fs.Contents("N0CALL.100"), "kept");
}

TEST_F(ConversationTest, AfterTheReceiptTheCallersLinesAreShownButNotActedOnUntilTheLinkEnds) {
  // A caller who stays linked after the receipt cannot pose as another
  // station, nor as a beacon for the owner: the TNC takes one link at a
  // time, so nothing it reports meanwhile is a new caller.
  f.Connect("N0CALL");
  f.Line("/EX\r\n");
  f.Sent();
  f.Lines({"are you there?\r\n", "*** CONNECTED to W1AW\r\n", "Mail for N0CALL\r\n", "/EX\r\n"});
  EXPECT_EQ(f.Sent(), "");
  EXPECT_TRUE(f.OnScreen("are you there?")) << "shown";
  EXPECT_TRUE(f.OnScreen("*** CONNECTED to W1AW"));
  EXPECT_EQ(st().mailSessionOpen, 0);
  EXPECT_EQ(f.fs.Contents("N0CALL.100"), "");
  EXPECT_EQ(f.fs.Paths().size(), 1u) << "no other file, no alert file";
  EXPECT_EQ(f.station.config.alertPrefixes.Get(2), "Mail") << "no alert raised";
  EXPECT_EQ(f.hook.notices.size(), 1u) << "the hook heard of N0CALL's mail only";
  // The TNC's own report of the end of the link: the next caller is real.
  f.Disconnect();
  f.Line("*** CONNECTED to W1AW\r\n");
  EXPECT_EQ(f.Sent(), kDefaultGreeting);
  EXPECT_TRUE(f.fs.HasFile("W1AW.101"));
}

TEST_F(ConversationTest, AnOpenLineFromTheRadioOpensNothing) {
  f.station.config.alertPrefixes.Set(1, "/O ");
  f.Line("/O N0CALL's capture\r\n");
  EXPECT_EQ(st().mailSessionOpen, 0);
  EXPECT_EQ(f.Sent(), "");
  EXPECT_FALSE(f.OnScreen("!!!!! Mail is waiting"))
      << "it goes to the status handling only, not the alert scan";
  EXPECT_FALSE(f.fs.HasFile("_O_")) << "no alert file";
  EXPECT_FALSE(f.fs.HasFile("N0CALL_S.100"));
  f.station.config.alertPrefixes.Set(1, "/");
  f.Line("/O N0CALL, once more\r\n");
  EXPECT_FALSE(f.OnScreen("!!!!! Mail is waiting"));
  f.Line("/Q N0CALL's beacon\r\n");
  EXPECT_TRUE(f.OnScreen("!!!!! Mail is waiting on /")) << "while the alert scan still works";
}

TEST_F(ConversationTest, ACaptureOpensWithoutAGreetingAndStaysOpen) {
  st().localOpen = 1;
  st().captureName = "my.log";
  f.Line("/O my.log");
  EXPECT_EQ(st().mailSessionOpen, 1);
  EXPECT_EQ(st().connectedCall, "MY_LOG");
  EXPECT_EQ(st().fileExt, "100");
  EXPECT_EQ(f.Sent(), "") << "no pause, no greeting";
  EXPECT_EQ(f.clock.Now(), MonoTime(0));
  st().localOpen = 0;
  f.Lines({"one\r\n", "/EX\r\n", "/B FILE.BIN\r\n", "*** DISCONNECTED\r\n", "two\r\n"});
  EXPECT_EQ(f.fs.Contents("MY_LOG.100"), "ONE\r\n/B FILE.BIN\r\nTWO\r\n");
  EXPECT_TRUE(f.OnScreen("FILE: my.log.XXX open"));
  EXPECT_EQ(f.screen.At(f.RowOf("FILE: my.log.XXX open"), 1).bg, 7) << "in reverse video";
  EXPECT_EQ(st().mailSessionOpen, 1);
  EXPECT_TRUE(f.files.IsOpen(kMailChannel));
  EXPECT_EQ(f.Sent(), "");
}

TEST_F(ConversationTest, ALineBeginningWithBStartsABinaryReception) {
  f.Connect("N0CALL");
  f.Line("/Bye\r\n");
  EXPECT_EQ(st().transferCount, 1);
  EXPECT_EQ(st().binaryName, "E");
  EXPECT_TRUE(f.fs.HasFile("E"));
}

TEST_F(ConversationTest, TheEndOfTheLinkStopsATransparentUploadWhateverIsOpen) {
  st().localOpen = 1;
  st().captureName = "LOG";
  f.Line("/O LOG");
  st().transparentUpload = 1;
  st().uploadName = "PICTURE.GIF";
  f.Line("*** DISCONNECTED\r\n");
  EXPECT_EQ(st().transparentUpload, 0) << "the upload stops";
  EXPECT_FALSE(f.files.IsOpen(kMailChannel)) << "the capture is closed too";
  EXPECT_EQ(st().mailSessionOpen, 0);
}

TEST_F(ConversationTest, AMailFileThatCannotBeCreatedIsRefused) {
  f.fs.FailCreateWith(kDiskFull);
  f.Line("*** CONNECTED to N0CALL\r\n");
  EXPECT_EQ(f.Sent(), kDefaultGreeting + "\r\n\rMailbox cannot take mail now. Please disconnect\r");
  EXPECT_TRUE(f.OnScreen("Mail refused, N0CALL.100 not created: Disk full"));
  EXPECT_EQ(st().mailSessionOpen, 0);
  f.Lines({"hello\r\n", "/EX\r\n"});
  EXPECT_EQ(f.Sent(), "") << "no receipt";
  f.fs.ClearFailures();
  f.Disconnect();
  f.Connect("W1AW");
  f.Lines({"hello\r\n", "/EX\r\n"});
  EXPECT_EQ(f.fs.Contents("W1AW.101"), "HELLO\r\n") << "the station went on";
}

TEST_F(ConversationTest, ACallerWithEveryNameInUseIsRefused) {
  for (int i = 0; i < 1000; ++i) f.fs.SetFile("N0CALL." + SequenceExtension(i), "");
  f.Connect("N0CALL");
  EXPECT_TRUE(f.OnScreen("Mail refused, all 1000 names N0CALL.nnn in use"));
  EXPECT_EQ(st().mailSessionOpen, 0);
}

TEST_F(ConversationTest, AWriteThatFailsEndsTheConversationKeepingWhatWasWritten) {
  f.Connect("N0CALL");
  f.fs.DiskFullAfter(8);
  f.Lines({"hello\r\n", "world\r\n"});
  EXPECT_EQ(f.fs.Contents("N0CALL.100"), "HELLO\r\nW");
  EXPECT_EQ(f.Sent(), "\r\n\rOnly 8 bytes of your mail were stored (Disk full). Please disconnect\r");
  EXPECT_TRUE(f.OnScreen("Writing N0CALL.100 failed: Disk full, file closed with 8 bytes"));
  EXPECT_TRUE(f.log.Has("Writing N0CALL.100 failed: Disk full, file closed with 8 bytes"));
  EXPECT_EQ(st().mailSessionOpen, 0);
  EXPECT_FALSE(f.files.IsOpen(kMailChannel));
  f.Line("/EX\r\n");
  EXPECT_EQ(f.Sent(), "") << "no receipt";
  f.fs.ClearFailures();
  f.Disconnect();
  f.Connect("W1AW");
  f.Line("/EX\r\n");
  EXPECT_EQ(f.Sent(), DefaultReceipt("W1AW.101"));
}

TEST_F(ConversationTest, ACallerWhoseMailWasNotStoredAtAllIsToldSo) {
  // The disk is full before the first line, and before the "/B" line that
  // ends a mail with its date and time: the file is left empty either way.
  for (const char* line : {"hello\r\n", "/B GOT.BIN\r\n"}) {
    SCOPED_TRACE(line);
    MailboxFixture g;
    g.Connect("N0CALL");
    g.fs.DiskFullAfter(0);
    g.Line(line);
    EXPECT_EQ(g.fs.Contents("N0CALL.100"), "");
    EXPECT_EQ(g.Sent(), "\r\n\rYour mail was not stored (Disk full). Please disconnect\r");
    EXPECT_TRUE(g.OnScreen("Writing N0CALL.100 failed: Disk full, file closed"));
    EXPECT_FALSE(g.OnScreen("bytes"));
    EXPECT_FALSE(g.fs.HasFile("GOT.BIN"));
  }
}

TEST_F(ConversationTest, AFailedCaptureWriteEndsTheCapture) {
  st().localOpen = 1;
  st().captureName = "LOG";
  f.Line("/O LOG");
  f.fs.DiskFullAfter(0);
  f.Line("traffic\r\n");
  EXPECT_TRUE(f.OnScreen("Writing LOG.100 failed: Disk full"));
  EXPECT_EQ(f.Sent(), "") << "nobody to tell on the air";
  EXPECT_EQ(st().mailSessionOpen, 0);
  EXPECT_EQ(st().captureName, "");
  EXPECT_EQ(st().localOpen, 0);
}

TEST_F(ConversationTest, ACaptureThatCannotBeCreatedLeavesNoCaptureBehind) {
  // A download stays in Wait For Mail with localOpen 1; had its failed
  // opening left that, the next caller would be taken for the operator:
  // no greeting, and a call such as C:\EVIL naming a file in the root.
  f.fs.SetCurrentDirectory("/station");
  st().localOpen = 1;
  st().captureName = "NODIR\\LOG";
  f.Line("/O NODIR\\LOG");
  EXPECT_TRUE(f.OnScreen("Capture not opened, NODIR\\LOG.100 not created"));
  EXPECT_EQ(st().mailSessionOpen, 0);
  EXPECT_EQ(st().captureName, "");
  EXPECT_EQ(st().localOpen, 0);
  EXPECT_EQ(st().logActive, 0);
  f.Line("*** CONNECTED to C:\\EVIL\r\n");
  EXPECT_EQ(f.Sent(), kDefaultGreeting);
  EXPECT_FALSE(f.fs.HasFile("/EVIL.101"));
  f.Line("/EX\r\n");
  EXPECT_EQ(f.Sent(), DefaultReceipt("C__EVIL.101"));
  EXPECT_TRUE(f.fs.HasFile("/station/C__EVIL.101"));
}

// Runs Wait For Mail with a caller who connects, writes one line at 10 s
// and then nothing; returns the time of the idle disconnect's first write.
MonoTime IdleCutTime(MailboxFixture& g, double idleLimit) {
  g.port.Close();
  g.station.config.idleLimit = idleLimit;
  g.port.ArriveAt(seconds(1), "*** CONNECTED to N0CALL\r\n");
  g.port.ArriveAt(seconds(10), "last words\r\n");
  MonoTime cut{-1};
  g.port.onWrite = [&](const std::string& bytes) {
    if (bytes == "\x03\r" && cut.count() < 0) cut = g.clock.Now();
  };
  g.clock.afterSleep = [&] {
    if (cut.count() >= 0 && g.station.session.mailSessionOpen == 0) g.keys.Press(ExtendedKey(kScanAltQ));
  };
  EnterWaitForMail(g.station);
  return cut;
}

TEST_F(ConversationTest, ASilentCallerIsCutOffOnTheExactPassAndGetsTheReceipt) {
  struct Case {
    double idleLimit;
    int pass;  // counted from the pass that took the caller's last line, as 1
  };
  for (Case c : {Case{30000, 15001}, Case{30001, 15002}}) {
    MailboxFixture g;
    MonoTime cut = IdleCutTime(g, c.idleLimit);
    EXPECT_EQ(cut, seconds(10) + (c.pass - 1) * kLoopTick) << c.idleLimit;
    // The receipt while the TNC still carries text to the caller, then the
    // command character and the disconnect command.
    std::string sent = g.port.AllWritten();
    std::size_t at = sent.find(DefaultReceipt("N0CALL.100"));
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(sent.substr(at), DefaultReceipt("N0CALL.100") + "\x03\rD\r");
    EXPECT_EQ(g.fs.Contents("N0CALL.100"), "LAST WORDS\r\n");
  }
}

TEST_F(ConversationTest, AnUnfinishedLineIsKeptAsDataWhenTheStationStopsAtOnce) {
  // What the caller sent after its last line end when the port fails or a
  // signal ends the program: stored as the conversation stores data, a
  // binary file's held-back bytes with it; a command is not carried out.
  struct Case {
    const char* what;
    std::vector<std::string> before;  // after "*** CONNECTED to N0CALL"
    std::string unfinished;
    const char* file;
    std::string holds;
  };
  const std::string tail30 = "the last 30 bytes of the file!";
  const Case cases[] = {
      {"a mail",
       {"first line\r\n"},
       "last line without its end",
       "N0CALL.100",
       "FIRST LINE\r\nLAST LINE WITHOUT ITS END"},
      {"a mail, /EX unfinished", {"first line\r\n"}, "/ex", "N0CALL.100", "FIRST LINE\r\n"},
      {"a mail, the TNC's prompt", {"first line\r\n"}, "cmd:", "N0CALL.100", "FIRST LINE\r\n"},
      {"a binary file", {"/B TEST.BIN\r\n", "cmd:", "data\r\n"}, tail30, "TEST.BIN", "data\r\n" + tail30},
      {"a binary file, held-back bytes",
       {"/B TEST.BIN\r\n", "cmd:", "data ending *"},
       "* the rest",
       "TEST.BIN",
       "data ending ** the rest"},
      {"a binary file, the end text glued",
       {"/B TEST.BIN\r\n", "cmd:", "data\r\n", "more *"},
       "** DISCONNECTED",
       "TEST.BIN",
       "data\r\nmore "},
      {"a binary file, the TNC's report",
       {"/B TEST.BIN\r\n", "cmd:", "data *"},
       "*** DISCONNECTED",
       "TEST.BIN",
       "data *"},
      {"a binary file, bytes after the prompt",
       {"/B TEST.BIN\r\n", "\r\n"},
       "cmd:first",
       "TEST.BIN",
       "first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MailboxFixture g;
    g.Connect("N0CALL");
    g.Lines(c.before);
    g.port.ClearWritten();
    MonoTime start = g.clock.Now();
    g.station.session.rxLine = c.unfinished;
    KeepUnfinishedLine(g.station);
    EXPECT_EQ(g.fs.Contents(c.file), c.holds);
    EXPECT_EQ(g.station.session.rxLine, "");
    EXPECT_EQ(g.Sent(), "") << "nothing to the TNC";
    EXPECT_EQ(g.clock.Now(), start) << "no pause";
  }
  // A capture keeps "/B" lines as text; with nothing open nothing is kept.
  st().localOpen = 1;
  st().captureName = "LOG";
  f.Line("/O LOG");
  st().rxLine = "/B not a file";
  KeepUnfinishedLine(f.station);
  EXPECT_EQ(f.fs.Contents("LOG.100"), "/B NOT A FILE");
  f.files.CloseAll();
  st().rxLine = "stray";
  KeepUnfinishedLine(f.station);
  EXPECT_EQ(st().rxLine, "");
}

}  // namespace
}  // namespace dorvale
