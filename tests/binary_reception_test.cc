#include "mailbox/binary_reception.h"

#include <gtest/gtest.h>

#include "mailbox/mail_file.h"
#include "session/comms_loop.h"
#include "state/pauses.h"
#include "support/error_of.h"
#include "support/mailbox_fixture.h"
#include "support/timed_keys.h"

namespace dorvale {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::ErrorOf;
using testing::kDefaultGreeting;
using testing::MailboxFixture;
using testing::TimedKeys;

const std::string kEnd = "*** DISCONNECTED";
// The "/B TEST.BIN" line as its mail file ends: the date and the time of
// the test clock in print zones.
const std::string kStampedLine =
    "/B TEST.BIN\r\n" + std::string(14, ' ') + "12-20-2026" + std::string(4, ' ') + "09:05:07\r\n";
// What the caller and the TNC get once a reception has ended.
const std::string kEscape = "\x03\x03\x03";
const std::string kReceived = "CONV\r\r\n\rTEST.BIN Received\r\n\rPlease disconnect\r";

// The lines that tell the caller a binary file was refused with `number`.
std::string Aborted(const std::string& number) {
  return "\r\n\r" + AbortLine(std::stoi(number)) + "\r\r\n\r";
}

class BinaryReceptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.Connect("N0CALL");
    f.Line("a note first\r\n");
  }
  // Starts the reception of TEST.BIN; what was written is cleared.
  void Start() {
    f.Line("/b test.bin\r\n");
    f.port.ClearWritten();
  }
  SessionState& st() { return f.station.session; }
  MailboxFixture f;
};

TEST_F(BinaryReceptionTest, TheBinaryLineClosesTheMailAndSwitchesTheTnc) {
  f.Line("/b test.bin\r\n");
  EXPECT_EQ(f.fs.Contents("N0CALL.100"), "A NOTE FIRST\r\n" + kStampedLine);
  EXPECT_EQ(f.fs.Contents("TEST.BIN"), "");
  EXPECT_EQ(f.Sent(), "\r\n\rTEST.BIN Open - ready to receive BINARY FILE\r\n\r\x03\rT\r");
  int row = f.RowOf("TEST.BIN open");
  ASSERT_GT(row, 0);
  EXPECT_EQ(f.screen.At(row, 1).bg, 7) << "in reverse video";
  EXPECT_EQ(st().transferCount, 1);
  EXPECT_EQ(st().mailSessionOpen, 1);
}

TEST_F(BinaryReceptionTest, ChunksAreStoredByteForByte) {
  Start();
  std::string chunk128(128, '\xfe');
  f.screen.SetCursor(5, 1);
  st().idleCount = 500;
  f.Lines({"Lower case /ex\r\n", chunk128, std::string("\0\x1a\n", 3), "cmd:", "CMD:x\n"});
  EXPECT_EQ(st().idleCount, 0) << "a chunk shows the caller is still there";
  EXPECT_EQ(f.fs.Contents("TEST.BIN"),
            "Lower case /ex\r\n" + chunk128 + std::string("\0\x1a\n", 3) + "cmd:CMD:x\n")
      << "a \"cmd:\" once the data has begun is the caller's";
  EXPECT_EQ(f.screen.RowText(5), "ddddd") << "a d for each chunk";
  EXPECT_EQ(f.Sent(), "");
  EXPECT_EQ(st().transferCount, 1);
}

TEST_F(BinaryReceptionTest, AChunkThatBeginsWithAMarkerEndsTheReception) {
  for (const char* end :
       {"/ex\r\n", "/EX and more\r\n", "?what\r\n", "*** DISCONNECTED\r\n", "*** DISCONNECTED"}) {
    MailboxFixture g;
    g.Connect("N0CALL");
    g.Lines({"/B TEST.BIN\r\n", "data\r\n"});
    g.port.ClearWritten();
    g.Line(end);
    EXPECT_EQ(g.fs.Contents("TEST.BIN"), "data\r\n") << end;
    EXPECT_EQ(g.Sent(), kEscape + kReceived) << end;
    EXPECT_TRUE(g.OnScreen("TEST.BIN CLOSED")) << end;
    EXPECT_EQ(g.station.session.transferCount, 0);
    EXPECT_EQ(g.station.session.mailSessionOpen, 0);
    EXPECT_FALSE(g.files.IsOpen(kMailChannel));
  }
}

TEST_F(BinaryReceptionTest, TheFileHoldsExactlyWhatTheCallerSentBeforeItsEnd) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;  // as the receive path cuts them
    std::string file;
  };
  std::string b120(120, 'b');
  std::vector<Case> cases = {
      {"a tail without a line feed", {"line\n", "tail"}, "line\ntail"},
      {"the upload's end text glued on", {"tail" + kEnd + "\r"}, "tail"},
      {"the end text alone", {"tail" + kEnd}, "tail"},
      {"in lower case", {"tail*** disconnected\r"}, "tail"},
      {"the TNC's report glued after it", {"tail" + kEnd + "\r" + kEnd + "\r\n", "cmd:"}, "tail"},
      {"the link dropped mid-file", {"half a fi" + kEnd + "\r\n", "cmd:"}, "half a fi"},
      {"a 128-byte cut splits the end text", {b120 + "*** DISC", "ONNECTED\r"}, b120},
      {"the end text in the middle", {"a" + kEnd + "\r\n", "more"}, "a" + kEnd + "\r\nmore"},
      {"a file that ends like the start of one", {"data*** DISC"}, "data*** DISC"},
      {"an empty file", {kEnd + "\r"}, ""},
      {"the TNC's prompt before the data", {"\r\n", "cmd:\r\n", "cmd:", "data"}, "data"},
      {"the first bytes glued to the prompt", {"\r\n", "cmd:\r\n", "cmd:first\n", "more"}, "first\nmore"},
      {"a prompt once the data has begun", {"data\n", "cmd:more\n", "end"}, "data\ncmd:more\nend"},
      {"a file that begins with line ends", {"\r\n", "\r\n", "data"}, "\r\n\r\ndata"},
  };
  for (const Case& c : cases) {
    for (const char* end : {"*** DISCONNECTED", "/EX\r\n"}) {
      MailboxFixture g;
      g.Connect("N0CALL");
      g.Line("/B TEST.BIN\r\n");
      g.Lines(c.chunks);
      g.Line(end);
      EXPECT_EQ(g.fs.Contents("TEST.BIN"), c.file) << c.what << ", ended by " << end;
    }
  }
}

TEST_F(BinaryReceptionTest, AChunkBeginningWithBStartsTheNextFile) {
  Start();
  f.Lines({"one\n", "/b two.bin\r\n", "two\n"});
  EXPECT_EQ(f.fs.Contents("TEST.BIN"), "one\n/B TWO.BIN\r\n" + std::string(14, ' ') + "12-20-2026" +
                                           std::string(4, ' ') + "09:05:07\r\n");
  EXPECT_EQ(f.fs.Contents("TWO.BIN"), "two\n");
  EXPECT_EQ(f.Sent(), "\r\n\rTWO.BIN Open - ready to receive BINARY FILE\r\n\r\x03\rT\r");
}

TEST_F(BinaryReceptionTest, AFileEndedByTheNextFilesLineIsAnnouncedAsStored) {
  Start();
  f.Lines({"one\n", "/b two.bin\r\n", "two\n", "*** DISCONNECTED"});
  std::int64_t first = static_cast<std::int64_t>(f.fs.Contents("TEST.BIN").size());
  EXPECT_TRUE(f.log.Has("binary file stored: TEST.BIN (" + std::to_string(first) + " bytes) from N0CALL"));
  EXPECT_TRUE(f.log.Has("binary file stored: TWO.BIN (4 bytes) from N0CALL"));
  ASSERT_EQ(f.hook.notices.size(), 2u);
  EXPECT_EQ(f.hook.notices[0], (HookNotice{HookEvent::kBinary, "TEST.BIN", "N0CALL", first}))
      << "the length the file holds, its closing line included";
  EXPECT_EQ(f.hook.notices[1], (HookNotice{HookEvent::kBinary, "TWO.BIN", "N0CALL", 4}));
}

TEST_F(BinaryReceptionTest, InsideAReceptionOnlyAWholeShortLineWithAGoodNameStartsTheNextFile) {
  // Each case: the chunks after the "/B TEST.BIN" line, the last of them
  // the "/B" chunk in question.
  std::string cut(128, 'c');
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    bool next;  // starts TWO.BIN; otherwise stored as data
  };
  const Case cases[] = {
      {"after a line feed", {"one\n", "/b two.bin\r\n"}, true},
      {"ended by a line feed alone", {"one\n", "/b two.bin\n"}, true},
      {"as the file's first line", {"/b two.bin\r\n"}, true},
      {"after the TNC's prompt", {"\r\n", "cmd:", "/b two.bin\r\n"}, true},
      {"padded to 40 bytes", {"one\n", "/b two.bin" + std::string(28, ' ') + "\r\n"}, true},
      {"41 bytes", {"one\n", "/b two.bin" + std::string(29, ' ') + "\r\n"}, false},
      {"at a 128-byte cut", {cut, "/b two.bin\r\n"}, false},
      {"after a key's cut", {"one\n", "/b tw", "o.bin\r\n"}, false},
      {"with no line end", {"one\n", "/b two.bin"}, false},
      {"a name that leads elsewhere", {"one\n", "/b ../two.bin\r\n"}, false},
      {"the station's own file", {"one\n", "/b dorv6.dat\r\n"}, false},
      {"a control character in the name", {"one\n", "/b t\x01o.bin\r\n"}, false},
      {"no name", {"one\n", "/b\r\n"}, false},
      {"a path", {"one\n", "/bin/sh\n"}, false},
  };
  for (const Case& c : cases) {
    MailboxFixture g;
    g.Connect("N0CALL");
    g.Line("/B TEST.BIN\r\n");
    g.port.ClearWritten();
    g.Lines(c.chunks);
    std::string data;
    for (const std::string& chunk : c.chunks) data += chunk;
    if (c.next) {
      EXPECT_TRUE(g.fs.HasFile("TWO.BIN")) << c.what;
      EXPECT_NE(g.Sent().find("TWO.BIN Open - ready to receive BINARY FILE"), std::string::npos) << c.what;
    } else {
      g.Line("/EX\r\n");
      EXPECT_EQ(g.fs.Contents("TEST.BIN"), data) << c.what << ": stored byte for byte";
      EXPECT_EQ(g.Sent(), kEscape + kReceived) << c.what;
      EXPECT_EQ(g.fs.Paths().size(), 2u) << c.what << ": the mail file and TEST.BIN alone";
    }
  }
}

TEST_F(BinaryReceptionTest, InTheLoopACmdInTheDataCutsNoChunk) {
  // "cmd:" glued to a line feed, then "/EX" a moment later: were "cmd:"
  // the TNC's prompt, "/EX" would begin the next chunk and end the file.
  MailboxFixture g;
  g.port.Close();
  g.port.ArriveAt(seconds(1), "*** CONNECTED to N0CALL\r\n/B LOOP.BIN\r\n");
  g.port.ArriveAt(seconds(5), "\r\ncmd:");  // the prompt of the switch
  g.port.ArriveAt(seconds(6), "data\ncmd:");
  g.port.ArriveAt(seconds(7), "/EX in the data\r\n");
  g.port.ArriveAt(seconds(8), "/EX\r\n");
  g.clock.afterSleep = [&] {
    if (g.clock.Now() > seconds(30)) g.keys.Press(ExtendedKey(kScanAltQ));
  };
  EnterWaitForMail(g.station);
  EXPECT_EQ(g.fs.Contents("LOOP.BIN"), "data\ncmd:/EX in the data\r\n");
}

TEST_F(BinaryReceptionTest, ANameInUseIsRefusedAndTheCallerGreetedAgain) {
  f.fs.SetFile("TEST.BIN", "precious");
  f.port.ClearWritten();
  f.Line("/B TEST.BIN\r\n");
  EXPECT_EQ(f.Sent(), "\r\nFile name exists! Use new name\r" + kDefaultGreeting);
  EXPECT_EQ(f.fs.Contents("TEST.BIN"), "precious");
  EXPECT_EQ(st().transferCount, 0);
  EXPECT_EQ(st().mailSessionOpen, 1);
  f.Lines({"then text\r\n", "/EX\r\n"});
  EXPECT_EQ(f.fs.Contents("N0CALL.101"), "THEN TEXT\r\n") << "a new mail file";
}

TEST_F(BinaryReceptionTest, ANameInUseDuringAReceptionEndsItBeforeTheGreeting) {
  // The caller's next "/B" names a file that exists: the file received so
  // far is finished, the TNC taken out of transparent mode, and the caller
  // goes on in a text conversation, as after any refused name.
  Start();
  f.Lines({"one\n", "/B N0CALL.100\r\n"});
  EXPECT_EQ(f.Sent(), "\r\nFile name exists! Use new name\r" + kEscape + "CONV\r" + kDefaultGreeting);
  EXPECT_EQ(st().transferCount, 0);
  EXPECT_EQ(st().mailSessionOpen, 1);
  f.Lines({"then text\r\n", "/EX\r\n"});
  EXPECT_EQ(f.fs.Contents("N0CALL.101"), "THEN TEXT\r\n") << "a new mail file, in capitals";
  EXPECT_EQ(f.Sent(), testing::DefaultReceipt("N0CALL.101")) << "its receipt, not the old file's";
}

TEST_F(BinaryReceptionTest, ANameThatCouldLeadElsewhereOrIsTheStationsOwnIsRefusedWithError64) {
  for (const char* line : {"/B ../X\r\n", "/B ..\r\n", "/B A:X\r\n", "/B SUB\\X\r\n", "/B /etc/X\r\n",
                           "/B\r\n", "/B    \r\n", "/B TAB\tX\r\n", "/B DORV6.DAT\r\n", "/b dorvale.log\r\n",
                           "/b mail\r\n", "/b .profile\r\n", "/b -rf\r\n"}) {
    MailboxFixture g;
    g.fs.AddDirectory("/SUB");
    g.Connect("N0CALL");
    std::size_t files = g.fs.Paths().size();
    g.Line(line);
    EXPECT_EQ(g.Sent(), Aborted("64") + kDefaultGreeting) << line << ": the TNC is still in converse mode";
    EXPECT_EQ(g.fs.Paths().size(), files + 1) << line << ": nothing but the next mail file";
    EXPECT_TRUE(g.fs.HasFile("N0CALL.101")) << line;
    EXPECT_EQ(g.station.session.transferCount, 0);
    EXPECT_EQ(g.station.session.mailSessionOpen, 1);
  }
}

TEST_F(BinaryReceptionTest, TheAbortLineStandsInPrintZones) {
  EXPECT_EQ(AbortLine(64),
            "ERROR  #" + std::string(6, ' ') + " 64 " + std::string(10, ' ') + " BINARY TRANSFER ABORTED");
  EXPECT_EQ(AbortLine(5),
            "ERROR  #" + std::string(6, ' ') + " 5 " + std::string(11, ' ') + " BINARY TRANSFER ABORTED");
}

TEST_F(BinaryReceptionTest, NamesFromTheBinaryLine) {
  EXPECT_EQ(BinaryNameFrom("/B FILENAME.EXT\r\n"), "FILENAME.EXT");
  EXPECT_EQ(BinaryNameFrom("/B  SPACED.TXT  \r\n"), "SPACED.TXT  ") << "blanks go before the CR LF";
  EXPECT_EQ(BinaryNameFrom("/B ABCDEFGHIJKLMNOPQRST\r\n"), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(BinaryNameFrom("/B 123456789012345\r\n"), "123456789012345") << "the CR the cut leaves goes";
  EXPECT_EQ(BinaryNameFrom("/B 1234567890123456\r\n"), "1234567890123456");
  EXPECT_EQ(BinaryNameFrom("/B LF.ONLY\n"), "LF.ONLY");
  EXPECT_EQ(BinaryNameFrom("/BYE\r\n"), "E");
  EXPECT_EQ(BinaryNameFrom("/B"), "");
}

TEST_F(BinaryReceptionTest, TheNameRules) {
  Station& s = f.station;
  for (const char* good : {"GOOD.BIN", "A-B", "A.B", "MAILBOX", "DORV6.DA", "DORVALE.LOG.2", "X_MAIL"})
    EXPECT_EQ(ErrorOf([&] { CheckRadioName(s, good); }), 0) << good;
  const char* bad[] = {"", ".", ".HIDDEN", "-RF", "A..B", "A/B", "A\\B", "C:X", "X\x01", "X\x7f",
                       // the station's own files, in any case
                       "DORV6.DAT", "dorv6.dat", "DORVALE.LOG", "DORVALE.LOG.1", "DORVALE-HOOK.LOG",
                       "DORVALE-HOOK.LOG.1",
                       // the alert files of the default prefixes
                       "VARNHOLT_BBS_", "MAIL", "mail"};
  for (const char* name : bad) EXPECT_EQ(ErrorOf([&] { CheckRadioName(s, name); }), kBadFileName) << name;
  // Once an alert has marked its prefix, its file is still the station's.
  f.station.session.mailWaitMode = 1;
  f.station.session.mailSessionOpen = 0;
  f.Line("Varnholt BBS N0CALL\r\n");
  ASSERT_EQ(s.config.alertPrefixes.Get(1), "Varnholt_BBS_ has mail");
  EXPECT_EQ(ErrorOf([&] { CheckRadioName(s, "VARNHOLT_BBS_"); }), kBadFileName);
}

TEST_F(BinaryReceptionTest, NoCallNamesAMailFileOfTheStationsOwn) {
  // A mail file's name is a base of digits, letters and "_" (and the
  // punctuation from ":" to "@" and "[" to "`", bar ":" and "\\"), a point
  // and three digits: nothing a caller can send makes it one of the
  // station's files, hidden or taken for an option.
  for (const char* call : {"DORV6", "DORV6.DAT", ".DORV6", "-RF", "dorvale", "DORVALE.LOG", "Mail", "..", "-",
                           "Varnholt BBS ", "VARNHOLT_BBS_"}) {
    std::string name = MailBaseName(std::string(call) + "\r\n", true) + ".100";
    EXPECT_EQ(ErrorOf([&] { CheckRadioName(f.station, name); }), 0) << call << " gives " << name;
  }
}

TEST_F(BinaryReceptionTest, AFileThatCannotBeCreatedAbortsWithItsNumber) {
  f.fs.FailCreateWith(kPermissionDenied, "/TEST.BIN");
  f.port.ClearWritten();
  f.Line("/B TEST.BIN\r\n");
  EXPECT_EQ(f.Sent(), Aborted("70") + kDefaultGreeting);
}

TEST_F(BinaryReceptionTest, ANextFileThatCannotBeCreatedTakesTheTncOutOfTransparentMode) {
  Start();
  f.fs.FailCreateWith(kPermissionDenied, "/TWO.BIN");
  f.Lines({"one\n", "/b two.bin\r\n"});
  EXPECT_EQ(f.Sent(), Aborted("70") + kEscape + "CONV\r" + kDefaultGreeting);
  EXPECT_EQ(st().transferCount, 0);
  EXPECT_TRUE(f.fs.HasFile("N0CALL.101")) << "the caller goes on in a new mail file";
}

TEST_F(BinaryReceptionTest, AWriteThatFailsStopsTheReceptionKeepingWhatArrived) {
  Start();
  f.fs.DiskFullAfter(6);
  f.Lines({"1234\n", "5678\n", "more\n"});
  EXPECT_EQ(f.fs.Contents("TEST.BIN"), "1234\n5");
  EXPECT_EQ(f.Sent(),
            kEscape + "CONV\r\r\n\rOnly 6 bytes of TEST.BIN were stored (Disk full). Please disconnect\r")
      << "as many as the file holds";
  EXPECT_TRUE(f.OnScreen("Writing TEST.BIN failed: Disk full, file closed"));
  EXPECT_EQ(st().transferCount, 0);
  EXPECT_EQ(st().mailSessionOpen, 0);
}

TEST_F(BinaryReceptionTest, TheEscapeAtTheEndKeepsItsPauses) {
  Start();
  MonoTime end = f.clock.Now();
  f.Line("/EX\r\n");
  MonoTime quiet = kPausePass * 30000;  // an idle-limit pause
  MonoTime shortPause = kPausePass * 500;
  std::vector<MonoTime> expected = {end + 2 * quiet, end + 2 * quiet + shortPause,
                                    end + 2 * quiet + 2 * shortPause, end + 3 * quiet + 3 * shortPause,
                                    end + 3 * quiet + 4 * shortPause};
  ASSERT_GE(f.port.written.size(), 5u);
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(f.port.written[i].at, expected[i]) << "write " << i << ": " << f.port.written[i].bytes;
  EXPECT_EQ(f.port.written[3].bytes, "CONV\r");
}

TEST_F(BinaryReceptionTest, AReceptionLongerThanTheIdleLimitIsNotCutOff) {
  // 200 s of chunks a second apart, with a silent caller cut off after
  // 150 s; then the end text, and silence.
  MailboxFixture g;
  g.port.Close();
  std::string sent;
  g.port.ArriveAt(seconds(1), "*** CONNECTED to N0CALL\r\n/B LONG.BIN\r\n");
  for (int i = 0; i < 200; ++i) {
    std::string chunk = "chunk " + std::to_string(i) + (i % 2 ? "\n" : "");
    sent += chunk;
    g.port.ArriveAt(seconds(10 + i), chunk);
  }
  g.port.ArriveAt(seconds(210), kEnd + "\r");
  // The TNC ends the link on the disconnect command and says so.
  g.port.onWrite = [&](const std::string& bytes) {
    if (bytes == "D\r") g.port.Arrive("*** DISCONNECTED\r\n");
  };
  g.clock.afterSleep = [&] {
    if (g.clock.Now() > seconds(600)) g.keys.Press(ExtendedKey(kScanAltQ));
  };
  EnterWaitForMail(g.station);
  EXPECT_EQ(g.fs.Contents("LONG.BIN"), sent);
  std::string written = g.port.AllWritten();
  std::size_t cut = written.find("\x03\rD\r");
  ASSERT_NE(cut, std::string::npos);
  EXPECT_EQ(written.find("\x03\rD\r", cut + 1), std::string::npos) << "cut off once";
  MonoTime received{-1};
  for (const auto& w : g.port.written)
    if (w.bytes.find("LONG.BIN Received") != std::string::npos) received = w.at;
  EXPECT_GE(received, seconds(210 + 150)) << "only after the silence";
}

TEST_F(BinaryReceptionTest, WhatWaitsUnfinishedAtTheIdleCutIsStoredFirst) {
  // The caller's last bytes have no line end (a file's tail, with the end
  // text glued on, or a last line never ended); the silence after them ends
  // the conversation, and nothing of theirs is lost to the made-up line.
  struct Case {
    std::string arrives;
    const char* file;
    std::string holds;
  };
  for (const Case& c : {Case{"/B T.BIN\r\ndata\ntail" + kEnd + "\r", "T.BIN", "data\ntail"},
                        Case{"last words\r\nand then", "N0CALL.100", "LAST WORDS\r\nAND THEN"}}) {
    MailboxFixture g;
    g.port.Close();
    g.station.config.idleLimit = 3000;  // 15 s of silence
    g.port.ArriveAt(seconds(1), "*** CONNECTED to N0CALL\r\n");
    g.port.ArriveAt(seconds(10), c.arrives);
    g.clock.afterSleep = [&] {
      if (g.clock.Now() > seconds(120)) g.keys.Press(ExtendedKey(kScanAltQ));
    };
    EnterWaitForMail(g.station);
    ASSERT_NE(g.port.AllWritten().find("\x03\rD\r"), std::string::npos) << c.file << ": no idle cut";
    EXPECT_EQ(g.fs.Contents(c.file), c.holds);
  }
}

TEST_F(BinaryReceptionTest, LeavingTheLoopDuringAReceptionEndsItAsAnEndMarkerWould) {
  // The caller's file has a last line without its end, with the sender's
  // end text glued on; the operator leaves the loop, or a write to the TNC
  // fails once (Wait For Mail opens the port again and the reception goes
  // on) and the operator leaves after it. Every byte of the file is stored,
  // the TNC is taken out of transparent mode and back into converse mode,
  // and the caller is told.
  struct Case {
    const char* how;
    std::vector<std::string> keys;
    bool writeFails;
  };
  const Case cases[] = {
      {"Alt-Q", {ExtendedKey(kScanAltQ)}, false},
      {"Alt-K", {ExtendedKey(kScanAltK)}, false},
      {"a port failure", {"x", "\r"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    MailboxFixture g;
    g.port.Close();
    g.station.config.pauseLong = 0;
    g.port.ArriveAt(seconds(1), "*** CONNECTED to N0CALL\r\n/B T.BIN\r\n");
    g.port.ArriveAt(seconds(2), "first line\nlast, unended" + kEnd + "\r");
    TimedKeys operatorKeys(g);
    operatorKeys.Type(seconds(3), c.keys, milliseconds(50));
    if (c.writeFails) operatorKeys.Type(seconds(8), {ExtendedKey(kScanAltQ)}, milliseconds(50));
    // The typed line cannot be written; the port works again at once.
    operatorKeys.onPress = [&](const std::string& key) {
      if (c.writeFails && key == "\r") g.port.failNextWriteWith = kDeviceTimeout;
    };
    g.clock.whenStuck = [&] {
      g.keys.Type(" ");  // the port failure's message
      return true;
    };
    g.clock.afterSleep = [&] {
      if (operatorKeys.Done() && g.clock.Now() > seconds(60) && g.port.IsOpen())
        g.keys.Press(ExtendedKey(kScanAltQ));
    };
    EnterWaitForMail(g.station);
    EXPECT_EQ(g.fs.Contents("T.BIN"), "first line\nlast, unended");
    std::string wire = g.port.AllWritten();
    std::size_t at = wire.find("\x03\rT\r");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(wire.substr(at + 4), kEscape + "CONV\r\r\n\rT.BIN Received\r\n\rPlease disconnect\r");
    EXPECT_EQ(g.station.session.transferCount, 0);
    EXPECT_EQ(g.station.session.mailSessionOpen, 0);
    EXPECT_EQ(g.station.session.escapeOwed, 0);
    EXPECT_EQ(g.hook.notices.size(), 1u) << "the hook hears of the file";
  }
}

TEST_F(BinaryReceptionTest, WhatASilentSenderSendsWhileItsFileIsEndedIsNotActedOn) {
  // The idle limit ends the reception: during the escape's quiet time the
  // sender sends what would be another station's connect report. It is the
  // sender's text, not a new caller; one who connects after the disconnect
  // is.
  MailboxFixture g;
  g.port.Close();
  g.station.config.pauseLong = 0;
  g.port.ArriveAt(seconds(1), "*** CONNECTED to N0CALL\r\n/B T.BIN\r\n");
  g.port.ArriveAt(seconds(2), "the file\n");
  bool armed = false;
  g.port.onWrite = [&](const std::string& bytes) {
    if (bytes == "\x03" && !armed) {
      armed = true;
      g.port.ArriveAt(g.clock.Now() + milliseconds(10), "*** CONNECTED to W1AW\r\n");
      g.port.ArriveAt(g.clock.Now() + seconds(60), "*** CONNECTED to K1ABC\r\n");
    }
    if (bytes.find("now!") != std::string::npos && armed) g.keys.Press(ExtendedKey(kScanAltQ));
  };
  EnterWaitForMail(g.station);
  EXPECT_EQ(g.fs.Contents("T.BIN"), "the file\n");
  EXPECT_FALSE(g.fs.HasFile("W1AW.101")) << "no mail under another station's call";
  EXPECT_TRUE(g.fs.HasFile("K1ABC.101")) << "the next caller is taken";
  std::string wire = g.port.AllWritten();
  EXPECT_NE(wire.find("T.BIN Received\r\n\rPlease disconnect\r\x03\rD\r"), std::string::npos)
      << "the receipt, then the disconnect";
}

}  // namespace
}  // namespace dorvale
