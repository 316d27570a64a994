// End-to-end: the mailbox of the built dorvale, with callers played by
// pk232sim scripts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "mailbox/binary_reception.h"
#include "mailbox/mail_file.h"
#include "pk232sim/escapes.h"
#include "support/mailbox_fixture.h"
#include "support/mailbox_run.h"
#include "support/scoped_env.h"

namespace dorvale::testing {
namespace {

using pk232sim::Chunk;

// Waits for the simulator's TNC to be set up, and a moment more for the
// station to reach Wait For Mail.
const std::string kAfterInit = "wait-command RESTART 60\npause 1\n";

// Returns the transcript time at which the station's bytes first hold `text`.
double SentAt(const std::vector<Chunk>& chunks, const std::string& text) {
  std::string sent;
  for (const Chunk& c : chunks) {
    if (c.dir != '>') continue;
    sent += c.bytes;
    if (sent.find(text) != std::string::npos) return c.seconds;
  }
  return -1;
}

TEST(MailboxEndToEndTest, ACallersMailIsStoredAndReceiptedByteForByte) {
  StationRun run(QuickMailboxLines(), kAfterInit +
                                          "connect N0CALL\nwait-for now! 30\n"
                                          "send hello\nsend world\nsend /ex\n"
                                          "wait-for Please disconnect 30\ndisconnect\n"
                                          "connect W1AW\nwait-for now! 30\n"
                                          "send a second caller\nsend /EX\n"
                                          "wait-for Please disconnect 30\ndisconnect\n");
  ASSERT_TRUE(StartWaitingForMail(run));
  ASSERT_TRUE(run.WaitSent(DefaultReceipt("W1AW.101"), 30));
  EXPECT_TRUE(run.WaitText("MAIL RECEIVED FROM W1AW.101"));
  EXPECT_EQ(run.dir().Get("N0CALL.100"), "HELLO\r\nWORLD\r\n");
  EXPECT_EQ(run.dir().Get("W1AW.101"), "A SECOND CALLER\r\n");
  EXPECT_EQ(MailboxBytes(run),
            kDefaultGreeting + DefaultReceipt("N0CALL.100") + kDefaultGreeting + DefaultReceipt("W1AW.101"));
  run.LeaveLoopAndExit();
}

TEST(MailboxEndToEndTest, NamesInUseAreSkipped) {
  StationRun run(QuickMailboxLines(),
                 kAfterInit +
                     "connect N0CALL\nwait-for now! 30\nsend third\nsend /EX\n"
                     "wait-for Please disconnect 30\ndisconnect\n",
                 {}, [](const TempDir& dir) {
                   dir.Put("N0CALL.100", "first");
                   dir.Put("N0CALL.101", "second");
                 });
  ASSERT_TRUE(StartWaitingForMail(run));
  ASSERT_TRUE(run.WaitSent(DefaultReceipt("N0CALL.102"), 30));
  EXPECT_EQ(run.dir().Get("N0CALL.102"), "THIRD\r\n");
  EXPECT_EQ(run.dir().Get("N0CALL.100"), "first");
  EXPECT_EQ(run.dir().Get("N0CALL.101"), "second");
  run.LeaveLoopAndExit();
}

// Returns the simulator's notes (its --verbose report), without their
// "pk232sim: " heads, from the first that holds `from` on.
std::vector<std::string> NotesFrom(const StationRun& run, const std::string& from) {
  std::istringstream all(run.dir().Get("sim.err"));
  std::vector<std::string> notes;
  for (std::string line; std::getline(all, line);) {
    if (line.rfind("pk232sim: ", 0) != 0) continue;
    line.erase(0, 10);
    if (notes.empty() && line.find(from) == std::string::npos) continue;
    notes.push_back(line);
  }
  return notes;
}

// Returns the commands the TNC executed, the modes it changed to and the
// ends of its links, in order, from its initialisation's last command on.
std::vector<std::string> CommandsAndModes(const StationRun& run) {
  std::vector<std::string> seen;
  for (const std::string& note : NotesFrom(run, "command RESTART"))
    if (note.rfind("command ", 0) == 0 || note.find(" mode") != std::string::npos ||
        note.rfind("disconnected", 0) == 0)
      seen.push_back(note);
  return seen;
}

// Returns the last `n` of `all`.
std::vector<std::string> Last(const std::vector<std::string>& all, std::size_t n) {
  return {all.end() - static_cast<long>(std::min(n, all.size())), all.end()};
}

// Returns what the TNC sent the station after its initialisation.
std::string TncBytesAfterInit(const StationRun& run) {
  std::string all = pk232sim::TncBytes(run.Transcript());
  std::size_t at = all.find("RESTART");
  return at == std::string::npos ? all : all.substr(at);
}

TEST(MailboxEndToEndTest, ASilentCallerGetsItsReceiptBeforeTheTncIsToldToDisconnect) {
  // An idle limit of 200 units: 1000 passes, cut off after 500 (5 s). A
  // text caller who sends nothing, and a binary sender whose file stops
  // short of its end (no line feed after its last bytes): what runs is
  // ended and the receipt goes out while the TNC still carries text to the
  // caller; only then the command character and the disconnect command.
  const std::string data = MarkerFreeBytes(3000, 21);
  const std::string opened = "\r\n\rSILENT.BIN Open - ready to receive BINARY FILE\r\n\r\x03\rT\r";
  struct Case {
    const char* what;
    std::string script;
    std::string said;              // after the greeting
    std::vector<std::string> tnc;  // what the TNC did last
    std::string file, holds;
  };
  const Case cases[] = {
      {"a text caller",
       "",
       DefaultReceipt("N0CALL.100") + "\x03\rD\r",
       {"converse mode", "command mode", "command D", "disconnected from N0CALL"},
       "N0CALL.100",
       ""},
      {"a binary sender",
       "send /B SILENT.BIN\nwait-command T 30\npause 0.3\n" + SendPieces("SILENT.BIN", 1, 0),
       opened + "\x03\x03\x03"
                "CONV\r\r\n\rSILENT.BIN Received\r\n\rPlease disconnect\r\x03\rD\r",
       {"transparent mode", "command mode", "command CONV", "converse mode", "command mode", "command D",
        "disconnected from N0CALL"},
       "SILENT.BIN",
       data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StationRun run(QuickMailboxLines(200), kAfterInit + "connect N0CALL\nwait-for now! 30\n" + c.script,
                   {kQuickGuard, "--verbose"},
                   [&](const TempDir& dir) { PutPieces(dir, "SILENT.BIN", data, 1); });
    ASSERT_TRUE(StartWaitingForMail(run));
    ASSERT_TRUE(run.WaitSent("Please disconnect\r\x03\rD\r", 60));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the TNC's report of the end
    std::string said = MailboxBytes(run);
    ASSERT_EQ(said.substr(0, kDefaultGreeting.size()), kDefaultGreeting);
    EXPECT_TRUE(said.substr(kDefaultGreeting.size()) == c.said)
        << pk232sim::EscapeBytes(said.substr(kDefaultGreeting.size()));
    EXPECT_EQ(Last(CommandsAndModes(run), c.tnc.size()), c.tnc);
    EXPECT_EQ(TncBytesAfterInit(run).find("?bad"), std::string::npos)
        << "no receipt text taken for a command";
    EXPECT_EQ(run.dir().Get(c.file), c.holds);
    std::vector<Chunk> chunks = run.Transcript();
    double greeted = SentAt(chunks, "now!\r\r\n\r");
    double cut = SentAt(chunks, "Please disconnect\r\x03\r");
    EXPECT_GE(cut - greeted, 4.5) << "not before 500 quiet passes";
    EXPECT_LT(cut - greeted, 30) << "nor much after";
    run.LeaveLoopAndExit();
  }
}

TEST(MailboxEndToEndTest, WhatACallerSendsWhileTheOperatorTypesReachesTheMailInOrder) {
  // The operator types a 60-character line, one key every 50 ms, while the
  // caller sends 20 lines; then Enter. The caller's "/EX" comes after the
  // typed line, or during the typing.
  const std::string typed = "The operator types this line slowly, a key at a time: 73 de!";
  ASSERT_EQ(typed.size(), 60u);
  std::string lines, stored;
  for (int i = 1; i <= 20; ++i) {
    std::string line = "caller line " + std::to_string(i) + " of twenty";
    lines += "send " + line + "\npause 0.05\n";
    stored += Capitals(line) + "\r\n";
  }
  struct Case {
    const char* what;
    std::string script;  // after the 20 lines
    std::string file, said;
  };
  const Case cases[] = {
      {"/EX after the typed line", "wait-for \"" + typed + "\" 30\nsend /EX\n",
       stored + Capitals(typed) + "\r\n", typed + "\r" + DefaultReceipt("N0CALL.100")},
      {"/EX during the typing", "send /EX\n", stored, DefaultReceipt("N0CALL.100") + typed + "\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StationRun run(QuickMailboxLines(400), kAfterInit + "connect N0CALL\nwait-for now! 30\npause 0.3\n" +
                                               lines + c.script +
                                               "wait-for Please disconnect 30\ndisconnect\n");
    ASSERT_TRUE(StartWaitingForMail(run));
    ASSERT_TRUE(run.WaitSent("now!\r\r\n\r", 30));
    ScreenDump whileTyping;
    for (std::size_t i = 0; i < typed.size(); ++i) {
      run.Type(typed.substr(i, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(run.WaitText("caller line 20 of twenty", 10)) << "shown as it came";
    EXPECT_EQ(run.dir().Get("N0CALL.100"), "") << "held while the line is typed";
    EXPECT_EQ(run.Screen().Row(25), typed);
    run.Type("\r");
    ASSERT_TRUE(run.WaitSent(DefaultReceipt("N0CALL.100"), 30));
    ASSERT_TRUE(run.WaitSent(c.said, 10));
    EXPECT_EQ(run.dir().Get("N0CALL.100"), c.file);
    EXPECT_EQ(MailboxBytes(run), kDefaultGreeting + c.said);
    run.LeaveLoopAndExit();
  }
}

TEST(MailboxEndToEndTest, LeavingTheLoopDuringAReceptionEndsItAsItsEndMarkerWould) {
  // A caller's file arrives, its last bytes without a line feed after them;
  // the operator presses Alt-Q, Alt-K or Alt-U. The file is stored whole,
  // the TNC leaves transparent mode (the escape with its quiet times) and
  // goes back to converse mode, and the caller is told; the next caller's
  // mail is then taken as ever.
  const std::string data = MarkerFreeBytes(5000, 33);
  struct Case {
    const char* what;
    std::string keys;    // for the upload, then a text upload given no name
    bool backToWaiting;  // Alt-Q and Wait For Mail again (Alt-K ends the waiting)
  };
  const Case cases[] = {{"Alt-Q", "\x1bq", true}, {"Alt-K", "\x1bk", true}, {"Alt-U", "\x1bu", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StationRun run(
        QuickMailboxLines(2000),
        kAfterInit + "connect W1AW\nwait-for now! 30\nsend /B REC.BIN\nwait-command T 30\npause 0.3\n" +
            SendPieces("REC.BIN", 1, 0) +
            "wait-for REC.BIN Received 60\nwait-for Please disconnect 30\n"
            "disconnect\npause 1\nconnect K1ABC\nwait-for now! 60\nsend after the file\nsend /EX\n"
            "wait-for Please disconnect 30\ndisconnect\n",
        {kQuickGuard, "--verbose"}, [&](const TempDir& dir) { PutPieces(dir, "REC.BIN", data, 1); });
    ASSERT_TRUE(StartWaitingForMail(run));
    ASSERT_TRUE(WaitFileSize(run, "REC.BIN", data.size() - 200, 30));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    run.Type(c.keys);
    if (c.keys == "\x1bu") {
      ASSERT_TRUE(run.WaitText("Enter B for binary upload OR hit any other key to continue", 30));
      run.Type("t");
      ASSERT_TRUE(run.WaitText("ENTER name of file to UPLOAD: ?"));
      run.Type("\r");
    }
    ASSERT_TRUE(run.WaitSent("REC.BIN Received\r\n\rPlease disconnect\r", 30));
    EXPECT_TRUE(run.dir().Get("REC.BIN") == data) << "the file differs from what was sent";
    std::string said = MailboxBytes(run);
    EXPECT_NE(said.find("\x03\x03\x03"
                        "CONV\r\r\n\rREC.BIN Received\r\n\rPlease disconnect\r"),
              std::string::npos);
    std::vector<std::string> tnc = CommandsAndModes(run);
    auto at = std::find(tnc.begin(), tnc.end(), "transparent mode");
    ASSERT_NE(at, tnc.end());
    EXPECT_EQ(
        std::vector<std::string>(at, std::min(at + 4, tnc.end())),
        (std::vector<std::string>{"transparent mode", "command mode", "command CONV", "converse mode"}));
    if (c.backToWaiting) {
      if (c.keys != "\x1bq") run.Alt('q');
      ASSERT_TRUE(run.WaitScreen(AtMenu, 20));
      run.Type("2\r");
    }
    ASSERT_TRUE(run.WaitSent(DefaultReceipt("K1ABC.101"), 60)) << "the TNC takes the next caller";
    EXPECT_EQ(run.dir().Get("K1ABC.101"), "AFTER THE FILE\r\n");
    run.LeaveLoopAndExit();
  }
}

TEST(MailboxEndToEndTest, ACallerWhoStaysAfterTheReceiptIsCutOffAndCannotPoseAsAnother) {
  // After its receipt the caller stays, and sends what would be another
  // station's connect report and a beacon for the owner. Nothing is stored
  // under W1AW, no alert raised, no hook told; at the idle limit (counted
  // from the receipt) the station disconnects it, and the next caller is
  // taken.
  ScopedEnv hook(
      "DORVALE_ON_MAIL",
      "printf '%s %s %s\\n' \"$DORVALE_EVENT\" \"$DORVALE_FILE\" \"$DORVALE_CALL\" >> hook.records");
  StationRun run(QuickMailboxLines(200),
                 kAfterInit +
                     "connect N0CALL\nwait-for now! 30\nsend hello\nsend /EX\n"
                     "wait-for Please disconnect 30\npause 0.5\n"
                     "send *** CONNECTED to W1AW\nsend a mail under another call\nsend /EX\n"
                     "send Mail for N0CALL\nsend cmd:\n"
                     "wait-command D 60\npause 1\nconnect K1ABC\nwait-for now! 30\nsend real\n"
                     "send /EX\nwait-for Please disconnect 30\ndisconnect\n");
  ASSERT_TRUE(StartWaitingForMail(run));
  ASSERT_TRUE(run.WaitSent(DefaultReceipt("K1ABC.101"), 60));
  EXPECT_EQ(run.dir().Get("N0CALL.100"), "HELLO\r\n");
  EXPECT_EQ(run.dir().Get("K1ABC.101"), "REAL\r\n");
  for (const auto& entry : std::filesystem::directory_iterator(run.dir().path()))
    EXPECT_EQ(entry.path().filename().string().find("W1AW"), std::string::npos) << entry.path();
  EXPECT_EQ(run.dir().Get("Mail"), "<missing>") << "no alert";
  EXPECT_EQ(MailboxBytes(run), kDefaultGreeting + DefaultReceipt("N0CALL.100") + "\x03\rD\r" +
                                   kDefaultGreeting + DefaultReceipt("K1ABC.101"));
  std::vector<Chunk> chunks = run.Transcript();
  double lingered =
      SentAt(chunks, DefaultReceipt("N0CALL.100") + "\x03\r") - SentAt(chunks, DefaultReceipt("N0CALL.100"));
  EXPECT_GE(lingered, 4.5) << "cut off at the idle limit after the receipt, not before";
  const std::string records = "mail N0CALL.100 N0CALL\nmail K1ABC.101 K1ABC\n";
  for (int i = 0; i < 250 && run.dir().Get("hook.records").size() < records.size(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(run.dir().Get("hook.records"), records) << "the hook heard of the two real mails only";
  run.LeaveLoopAndExit();
}

TEST(MailboxEndToEndTest, ABinaryFileLongerThanTheIdleLimitArrivesWhole) {
  // 50 kB of random bytes, not ending in a line feed, sent over 7 s with an
  // idle limit of 5 s; then the sender's end text, glued to the last byte,
  // and the end of the link, whose report the TNC glues on in turn.
  const std::size_t kSize = 50 * 1024, kPieces = 25;
  std::string payload = MarkerFreeBytes(kSize, 8);
  StationRun run(QuickMailboxLines(200),
                 kAfterInit +
                     "connect W1AW\nwait-for now! 30\nsend /B random.bin\n"
                     "wait-command T 30\npause 0.5\n" +
                     SendPieces("random", kPieces, 0.3) +
                     "send-raw *** DISCONNECTED\\r\npause 0.5\ndisconnect\n",
                 {kQuickGuard}, [&](const TempDir& dir) { PutPieces(dir, "random", payload, kPieces); });
  ASSERT_TRUE(StartWaitingForMail(run));
  // The notice is cleared with the screen after an idle disconnect.
  ASSERT_TRUE(run.WaitSent("RANDOM.BIN Received\r\n\rPlease disconnect\r", 90));
  std::string got = run.dir().Get("RANDOM.BIN");
  EXPECT_EQ(got.size(), payload.size());
  EXPECT_TRUE(got == payload) << "the file differs from what was sent";
  EXPECT_EQ(run.dir().Get("W1AW.100").substr(0, 17), "/B RANDOM.BIN\r\n" + std::string(2, ' '));

  // The reception was ended by the silence after the file, not during it.
  std::vector<Chunk> chunks = run.Transcript();
  double first = -1, last = -1;
  for (const Chunk& c : chunks) {
    if (c.dir != '<' || c.bytes.find("*** CONNECTED") != std::string::npos) continue;
    if (first < 0 && c.bytes.find(payload.substr(0, 16)) != std::string::npos) first = c.seconds;
    if (c.bytes.find("*** DISCONNECTED") != std::string::npos) last = c.seconds;
  }
  double cut = SentAt(chunks, "\x03\rD\r");
  ASSERT_GE(first, 0);
  EXPECT_GT(last - first, 5.5) << "the transfer took longer than the idle limit";
  EXPECT_GE(cut - last, 4.5) << "cut off only after the idle limit's silence";
  std::string said = MailboxBytes(run);
  EXPECT_NE(said.find("RANDOM.BIN Open - ready to receive BINARY FILE\r\n\r\x03\rT\r"), std::string::npos);
  EXPECT_NE(said.find("CONV\r\r\n\rRANDOM.BIN Received\r\n\rPlease disconnect\r"), std::string::npos);
  run.LeaveLoopAndExit();
}

TEST(MailboxEndToEndTest, BinaryNamesInUseOrOutsideTheStationAreRefused) {
  StationRun run(QuickMailboxLines(),
                 kAfterInit +
                     "connect N0CALL\nwait-for now! 30\n"
                     "send /B EXISTS.BIN\nwait-for Use new name 30\n"
                     "wait-for now! 30\nsend /B ../Q7Z3K9W\n"
                     "wait-for BINARY TRANSFER ABORTED 30\nwait-for now! 30\n"
                     "send /EX\nwait-for Please disconnect 30\ndisconnect\n",
                 {kQuickGuard}, [](const TempDir& dir) { dir.Put("EXISTS.BIN", "kept"); });
  ASSERT_TRUE(StartWaitingForMail(run));
  ASSERT_TRUE(run.WaitSent(DefaultReceipt("N0CALL.102"), 30));
  EXPECT_EQ(run.dir().Get("EXISTS.BIN"), "kept");
  std::filesystem::path parent = std::filesystem::path(run.dir().path()).parent_path();
  EXPECT_FALSE(std::filesystem::exists(parent / "Q7Z3K9W"));
  EXPECT_EQ(run.dir().Get("N0CALL.100").substr(0, 15), "/B EXISTS.BIN\r\n");
  EXPECT_EQ(run.dir().Get("N0CALL.101").substr(0, 14), "/B ../Q7Z3K9W\r");
  EXPECT_EQ(run.dir().Get("N0CALL.102"), "") << "nothing the caller did not send";
  std::string said = MailboxBytes(run);
  std::string exists = "\r\nFile name exists! Use new name\r" + kDefaultGreeting;
  std::string refused = "\r\n\r" + AbortLine(64) + "\r\r\n\r" + kDefaultGreeting;
  std::size_t at = said.find(exists);
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(said.find(refused, at), std::string::npos);
  run.LeaveLoopAndExit();
}

TEST(MailboxEndToEndTest, NoNameFromTheRadioMakesOneOfTheStationsOwnFiles) {
  // DORV6.DAT is removed once the station has read it: a caller's file of
  // that name would be its settings at the next start. The second caller's
  // call would make a mail file of the same look, and must not either.
  StationRun run(QuickMailboxLines(),
                 kAfterInit +
                     "connect N0CALL\nwait-for now! 30\n"
                     "send /B DORV6.DAT\nwait-for BINARY TRANSFER ABORTED 30\nwait-for now! 30\n"
                     "send /b dorvale-hook.log\nwait-for BINARY TRANSFER ABORTED 30\n"
                     "wait-for now! 30\nsend /B Mail\nwait-for BINARY TRANSFER ABORTED 30\n"
                     "wait-for now! 30\nsend /B .profile\nwait-for BINARY TRANSFER ABORTED 30\n"
                     "wait-for now! 30\nsend /EX\nwait-for Please disconnect 30\ndisconnect\n"
                     "connect DORV6.DAT\nwait-for now! 30\nsend settings\nsend /EX\n"
                     "wait-for Please disconnect 30\ndisconnect\n",
                 {kQuickGuard});
  ASSERT_TRUE(run.WaitScreen(AtMenu, 20));
  ASSERT_TRUE(std::filesystem::remove(run.dir().Path("DORV6.DAT")));
  ASSERT_TRUE(StartWaitingForMail(run));
  ASSERT_TRUE(run.WaitSent(DefaultReceipt("DORV6_DA.105"), 30));
  for (const char* own : {"DORV6.DAT", "dorvale-hook.log", "DORVALE-HOOK.LOG", "MAIL", "Mail", ".PROFILE"})
    EXPECT_EQ(run.dir().Get(own), "<missing>") << own;
  EXPECT_EQ(run.dir().Get("N0CALL.100").substr(0, 13), "/B DORV6.DAT\r");
  EXPECT_EQ(run.dir().Get("N0CALL.104"), "") << "the caller went on in a fifth mail file";
  EXPECT_EQ(run.dir().Get("DORV6_DA.105"), "SETTINGS\r\n");
  std::string refused = "\r\n\r" + AbortLine(64) + "\r\r\n\r" + kDefaultGreeting;
  std::string said = MailboxBytes(run);
  std::size_t times = 0;
  for (std::size_t at = said.find(refused); at != std::string::npos; at = said.find(refused, at + 1)) ++times;
  EXPECT_EQ(times, 4u);
  run.LeaveLoopAndExit();
}

TEST(MailboxEndToEndTest, AFifteenCharacterNameIsTheCallersOwn) {
  // The cut at 16 characters leaves the CR after such a name; it is not
  // part of it.
  const std::string payload = MarkerFreeBytes(3000, 15, true);
  StationRun run(QuickMailboxLines(),
                 kAfterInit +
                     "connect N0CALL\nwait-for now! 30\nsend /B ABCDEFGHIJK.BIN\n"
                     "wait-command T 30\n" +
                     SendPieces("fifteen", 1, 0) +
                     "send *** DISCONNECTED\nwait-for Please disconnect 30\ndisconnect\n",
                 {kQuickGuard}, [&](const TempDir& dir) { PutPieces(dir, "fifteen", payload, 1); });
  ASSERT_TRUE(StartWaitingForMail(run));
  ASSERT_TRUE(run.WaitSent("ABCDEFGHIJK.BIN Received\r\n\rPlease disconnect\r", 30));
  EXPECT_TRUE(run.dir().Get("ABCDEFGHIJK.BIN") == payload) << "the file differs from what was sent";
  EXPECT_NE(MailboxBytes(run).find("ABCDEFGHIJK.BIN Open - ready to receive BINARY FILE"), std::string::npos);
  run.LeaveLoopAndExit();
}

TEST(MailboxEndToEndTest, AnOpenLineFromTheRadioIsNeverABeacon) {
  // With a prefix "/O" the line would pass the alert scan; it goes to the
  // status handling instead, which opens nothing for it. The beacon after
  // it shows the station was watching.
  std::vector<std::string> lines = QuickMailboxLines();
  lines[19] = "/O";
  StationRun run(lines, kAfterInit + "beacon /O Mail for N0CALL\nbeacon Mail for N0CALL\n");
  ASSERT_TRUE(StartWaitingForMail(run));
  ASSERT_TRUE(WaitFileSize(run, "Mail", 20, 30)) << "the second beacon's alert";
  EXPECT_TRUE(run.WaitText("!!!!! Mail is waiting on Mail"));
  EXPECT_FALSE(run.Screen().Has("waiting on /O"));
  EXPECT_EQ(run.dir().Get("_O"), "<missing>");
  EXPECT_EQ(MailboxBytes(run), "") << "no greeting: no conversation opened";
  run.LeaveLoopAndExit();
}

TEST(MailboxEndToEndTest, AFullDiskEndsTheMailNotTheStation) {
  // dorvale may write no file beyond 20000 bytes: the first caller's 500
  // lines (26 kB) fill it up, as a full disk would.
  std::string script = kAfterInit + "connect N0CALL\nwait-for now! 30\n";
  std::string expected;
  for (int i = 0; i < 500; ++i) {
    std::string line = "line " + std::to_string(i) + " of a mail too long for the disk, padded out";
    script += "send " + line + "\n";
    expected += Capitals(line) + "\r\n";
  }
  script +=
      "wait-for were stored 60\npause 4\ndisconnect\n"
      "connect W1AW\nwait-for now! 30\nsend hello\nsend /EX\n"
      "wait-for Please disconnect 30\ndisconnect\n";
  StationRun run(QuickMailboxLines(), script, {}, {}, 20000);
  ASSERT_TRUE(StartWaitingForMail(run));
  EXPECT_TRUE(run.WaitText("Writing N0CALL.100 failed: Disk full, file closed", 60));
  ASSERT_TRUE(run.WaitSent(DefaultReceipt("W1AW.101"), 60)) << "the station went on";
  std::string kept = run.dir().Get("N0CALL.100");
  // The line that crossed the limit is taken back whole.
  EXPECT_EQ(kept, expected.substr(0, expected.rfind("\r\n", 20000 - 2) + 2))
      << "every line written before the failure";
  EXPECT_EQ(run.dir().Get("W1AW.101"), "HELLO\r\n");
  std::string said = MailboxBytes(run);
  EXPECT_NE(said.find("\r\n\rOnly " + std::to_string(kept.size()) +
                      " bytes of your mail were stored (Disk full). Please disconnect\r"),
            std::string::npos)
      << "the caller is told what the file holds";
  EXPECT_NE(run.dir().Get("dorvale.log").find("file closed with " + std::to_string(kept.size()) + " bytes"),
            std::string::npos)
      << "the operator is told the same";
  EXPECT_EQ(said.find("FROM N0CALL.100"), std::string::npos) << "no receipt";
  run.LeaveLoopAndExit();
}

TEST(MailboxEndToEndTest, TheDemonstrationLeavesAMessageAndABinaryFile) {
  // The demonstration data file and script as ./run.sh uses them, with
  // their real pauses.
  StationRun run(DemonstrationLines("@LINK@"), DemonstrationScript());
  ASSERT_TRUE(StartWaitingForMail(run));
  ASSERT_TRUE(run.WaitSent("DEMO.BIN Received\r\n\rPlease disconnect\r", 120));
  EXPECT_EQ(run.dir().Get("W1AW.100"), kDemonstrationMail);
  EXPECT_EQ(run.dir().Get("DEMO.BIN"), kDemonstrationBinary);
  EXPECT_TRUE(run.WaitText("DEMO.BIN CLOSED")) << "the operator sees it arrive";
  EXPECT_NE(run.dir().Get("Mail"), "<missing>") << "and the beacon's alert";
  run.LeaveLoopAndExit();
}

}  // namespace
}  // namespace dorvale::testing
