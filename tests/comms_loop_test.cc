#include "session/comms_loop.h"

#include <gtest/gtest.h>

#include <functional>

#include "console/screen_routines.h"
#include "link/receive_path.h"
#include "mailbox/mail_file.h"
#include "state/pauses.h"
#include "support/mailbox_fixture.h"
#include "support/station_fixture.h"
#include "support/timed_keys.h"

namespace dorvale {
namespace {

using std::chrono::milliseconds;
using testing::DefaultReceipt;
using testing::StationFixture;
using testing::TimedKeys;

class CommsLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { f.UseDefaults(); }

  // Runs Terminal Mode with `keys` typed; once they are used up and the
  // loop idles, runs `check` and leaves with Alt-Q.
  void Terminal(const std::vector<std::string>& keys, std::function<void()> check = nullptr) {
    for (const std::string& k : keys) f.keys.Press(k);
    bool quit = false;
    f.clock.afterSleep = [this, check, &quit] {
      if (quit || !f.keys.Empty()) return;
      if (check) check();
      quit = true;
      f.keys.Press(ExtendedKey(kScanAltQ));
    };
    EnterTerminalMode(f.station);
  }
  // Returns whether any row of the screen holds `text`.
  bool OnScreen(const std::string& text) {
    for (int r = 1; r <= 25; ++r)
      if (f.screen.RowText(r).find(text) != std::string::npos) return true;
    return false;
  }
  // Leaves the loop with Alt-Q once the program has slept `passes` times.
  void QuitAfterSleeps(int passes) {
    f.clock.afterSleep = [this, passes] {
      if (f.clock.sleeps() == passes) f.keys.Press(ExtendedKey(kScanAltQ));
    };
  }
  bool ScreenBlank() {
    for (int r = 1; r <= 25; ++r)
      if (!f.screen.RowText(r).empty()) return false;
    return true;
  }
  // Returns the time of the pass that first left the screen blank, leaving
  // the loop with Alt-Q some time after.
  MonoTime FirstBlanking(void (*enter)(Station&)) {
    MonoTime blankAt{-1};
    f.terminal.onPresent = [&] {
      if (blankAt.count() < 0 && ScreenBlank()) blankAt = f.clock.Now();
    };
    f.clock.afterSleep = [&] {
      if (blankAt.count() >= 0) f.keys.Press(ExtendedKey(kScanAltQ));
    };
    enter(f.station);
    return blankAt;
  }
  // Runs the loop with a silent session open until it has disconnected
  // the caller twice (four writes).
  void RunUntilTwoDisconnects() {
    // A capture stays open through the disconnect line; a caller's mail does not.
    f.station.session.mailSessionOpen = 1;
    f.station.session.captureName = "LOG";
    f.clock.afterSleep = [this] {
      if (f.port.written.size() >= 4) f.keys.Press(ExtendedKey(kScanAltQ));
    };
    RunCommsLoop(f.station);
    ASSERT_GE(f.port.written.size(), 4u);
  }
  // What the disconnect pass spends in pauses: a short one, two long ones.
  static constexpr MonoTime kDisconnectPauses = kPausePass * (500 + 2 * 25000);
  StationFixture f;
};

std::vector<std::string> Keys(const std::string& typed) {
  std::vector<std::string> keys;
  for (char c : typed) keys.push_back(std::string(1, c));
  return keys;
}

TEST_F(CommsLoopTest, ATypedLineGoesToTheTncAndIsShown) {
  std::vector<std::string> keys = Keys("HELLO\r");
  bool shown = false;
  Terminal(keys, [&] { shown = OnScreen("HELLO"); });
  EXPECT_TRUE(shown) << "the sent line is shown";
  EXPECT_EQ(f.port.AllWritten(), "HELLO\r");
  EXPECT_EQ(f.port.openCount, 1);
  EXPECT_FALSE(f.port.IsOpen()) << "Alt-Q closes the port";
  EXPECT_TRUE(f.screen.RowText(1).empty()) << "Alt-Q clears the screen";
}

TEST_F(CommsLoopTest, TheTypedLineIsShownInReverseVideoWhileEdited) {
  bool seen = false;
  f.clock.whenStuck = [&] {
    if (seen) return false;
    seen = f.screen.RowText(25) == "ab" && f.screen.At(25, 1).bg == 7;
    f.keys.Type("\r");
    f.keys.Press(ExtendedKey(kScanAltQ));
    return true;
  };
  f.keys.Type("ab");
  EnterTerminalMode(f.station);
  EXPECT_TRUE(seen);
  EXPECT_EQ(f.port.AllWritten(), "ab\r");
}

TEST_F(CommsLoopTest, EditorKeys) {
  struct Case {
    std::vector<std::string> keys;
    std::string written;
  };
  std::vector<Case> cases = {
      {Keys("\r"), "\r"},        // Enter alone
      {Keys("\b"), ""},          // backspace between lines
      {Keys("\x03"), "\x03"},    // Ctrl-C: the command character alone
      {Keys("^C\r"), "\x03"},    // typed ^C is the same
      {Keys("^c\r"), "^c\r"},    // but not in lower case
      {Keys("\x01"), "\x01\r"},  // other control keys go at once
      {Keys("\t"), "\t\r"},
      {Keys("ab\b\bX\r"), "X\r"},  // backspace on the first key abandons
      {Keys("abc\bd\r"), "abd\r"},
      {{ExtendedKey(kScanUp), "i", "\r"}, "Hi\r"},  // an arrow starts a line with its scan letter
      {{ExtendedKey(kScanAltW)}, "\x11\r"},         // Alt-W's scan code is a control key
      {Keys(std::string(79, 'x')), std::string(79, 'x') + "\r"},  // the 79th key sends
  };
  for (const Case& c : cases) {
    StationFixture g;
    g.UseDefaults();
    for (const std::string& k : c.keys) g.keys.Press(k);
    g.clock.afterSleep = [&] {
      if (g.keys.Empty()) g.keys.Press(ExtendedKey(kScanAltQ));
    };
    EnterTerminalMode(g.station);
    std::string shown;
    for (const std::string& k : c.keys) shown += k;
    EXPECT_EQ(g.port.AllWritten(), c.written) << "keys " << shown;
  }
}

TEST_F(CommsLoopTest, ALineSentWhileACallersLineIsUnfinishedLosesNeitherOfThem) {
  // The caller's line, still without its end, is handed on before the
  // operator's line takes its place: in the mail file, one after the other.
  struct Case {
    std::vector<std::string> keys;
    std::string holds;
  };
  for (const Case& c :
       {Case{Keys("ok\r"), "PART ONE OK\r\nAND TWO\r\n"}, Case{Keys("\r"), "PART ONE \r\r\nAND TWO\r\n"},
        Case{Keys("\x01"), "PART ONE \x01\r\nAND TWO\r\n"}}) {
    StationFixture g;
    g.UseDefaults();
    g.port.ArriveAt(std::chrono::seconds(1), "*** CONNECTED to N0CALL\r\n");
    g.port.ArriveAt(std::chrono::seconds(10), "part one ");
    bool typed = false;
    g.clock.beforeSleep = [&](MonoTime, const std::vector<WaitSource*>&) {
      if (typed || g.station.session.rxLine != "part one ") return;
      typed = true;
      for (const std::string& k : c.keys) g.keys.Press(k);
      g.port.ArriveAt(g.clock.Now() + std::chrono::seconds(1), "and two\r\n/EX\r\n");
    };
    g.clock.afterSleep = [&] {
      if (typed && g.port.Unread() == 0 && g.station.session.mailSessionOpen == 0)
        g.keys.Press(ExtendedKey(kScanAltQ));
    };
    EnterWaitForMail(g.station);
    EXPECT_EQ(g.fs.Contents("N0CALL.100"), c.holds);
  }
}

TEST_F(CommsLoopTest, AltQHandsOnACallersUnfinishedLineBeforeLeaving) {
  // The conversation stays open through the menu; in Terminal Mode the
  // caller's line goes on where it stopped, and none of it is lost.
  f.port.ArriveAt(std::chrono::seconds(1), "*** CONNECTED to N0CALL\r\n");
  f.port.ArriveAt(std::chrono::seconds(10), "first line\r\nunfin");
  f.clock.beforeSleep = [&](MonoTime, const std::vector<WaitSource*>&) {
    if (f.station.session.rxLine == "unfin" && f.keys.Empty()) f.keys.Press(ExtendedKey(kScanAltQ));
  };
  EnterWaitForMail(f.station);
  f.clock.beforeSleep = nullptr;
  f.port.ArriveAt(f.clock.Now() + std::chrono::seconds(1), "ished\r\n/EX\r\n");
  f.clock.afterSleep = [&] {
    if (f.port.Unread() == 0 && f.station.session.mailSessionOpen == 0) f.keys.Press(ExtendedKey(kScanAltQ));
  };
  EnterTerminalMode(f.station);
  EXPECT_EQ(f.fs.Contents("N0CALL.100"), "FIRST LINE\r\nUNFINISHED\r\n");
}

// Returns how many rows of the screen hold `text`.
int RowsHolding(const Screen& screen, const std::string& text) {
  int n = 0;
  for (int r = 1; r <= Screen::kRows; ++r) n += screen.RowText(r).find(text) != std::string::npos;
  return n;
}

TEST_F(CommsLoopTest, WhatArrivesWhileTheOperatorTypesIsHandedOnWhenTheEditEnds) {
  // A caller's three lines arrive while the operator types slowly in Wait
  // For Mail; however the edit ends, they reach the mail file, in order and
  // before the typed line, as if they had arrived then, and are shown once.
  using std::chrono::seconds;
  const std::string lines = "line one\r\nline two\r\nline three\r\n";
  const std::string stored = "LINE ONE\r\nLINE TWO\r\nLINE THREE\r\n";
  const std::string receipt = testing::DefaultReceipt("N0CALL.100");
  struct Case {
    const char* how;
    std::vector<std::string> keys;  // from 3 s on, one every 50 ms
    bool exDuringEdit;              // else "/EX" comes at 20 s
    std::string file, wire;         // the mail file; what went out after the greeting
  };
  const Case cases[] = {
      {"Enter", Keys("typed words\r"), false, stored + "TYPED WORDS\r\n", "typed words\r" + receipt},
      {"/EX during the edit", Keys("typed words\r"), true, stored, receipt + "typed words\r"},
      {"the 79th key", Keys(std::string(79, 'k')), false, stored + std::string(79, 'K') + "\r\n",
       std::string(79, 'k') + "\r" + receipt},
      {"Backspace out", Keys("ab\b\b"), false, stored, receipt},
      {"no key for the idle time", Keys("ab"), false, stored, receipt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    StationFixture g;
    g.UseDefaults();
    g.station.config.pauseLong = 0;
    g.port.ArriveAt(seconds(1), "*** CONNECTED to N0CALL\r\n");
    TimedKeys typist(g);
    typist.Type(seconds(3), c.keys, milliseconds(50));
    g.port.ArriveAt(seconds(3) + milliseconds(60), "line one\r\nline t");
    g.port.ArriveAt(seconds(3) + milliseconds(90), "wo\r\nline three\r\n");
    g.port.ArriveAt(seconds(c.exDuringEdit ? 3 : 20) + milliseconds(120), "/EX\r\n");
    std::string fileDuringEdit = "<not looked at>";
    int shownDuringEdit = 0;
    g.clock.afterSleep = [&] {
      if (fileDuringEdit == "<not looked at>" &&
          g.station.session.editorHeld.find("line three\r\n") != std::string::npos) {
        fileDuringEdit = g.fs.Contents("N0CALL.100");
        shownDuringEdit = RowsHolding(g.screen, "line two");
      }
    };
    std::string shownAfter;
    g.port.onWrite = [&](const std::string& bytes) {
      if (bytes != "Please disconnect\r") return;
      shownAfter = std::to_string(RowsHolding(g.screen, "line two"));
      g.keys.Press(ExtendedKey(kScanAltQ));
    };
    EnterWaitForMail(g.station);
    EXPECT_EQ(fileDuringEdit, "") << "held while the line is edited";
    EXPECT_EQ(shownDuringEdit, 1) << "but shown at once";
    EXPECT_EQ(g.fs.Contents("N0CALL.100"), c.file);
    std::string wire = g.port.AllWritten();
    ASSERT_EQ(wire.substr(0, testing::kDefaultGreeting.size()), testing::kDefaultGreeting);
    EXPECT_EQ(wire.substr(testing::kDefaultGreeting.size()), c.wire);
    EXPECT_EQ(shownAfter, "1") << "and shown once";
  }
}

TEST_F(CommsLoopTest, ACallerWhoConnectsWhileTheOperatorTypesIsGreetedWhenTheLineIsSent) {
  using std::chrono::seconds;
  TimedKeys typist(f);
  typist.Type(seconds(2), Keys("hello\r"), milliseconds(50));
  f.port.ArriveAt(seconds(2) + milliseconds(70), "*** CONNECTED to W1AW\r\n");
  f.station.config.pauseLong = 0;
  f.port.onWrite = [&](const std::string& bytes) {
    if (bytes == "hello\r") f.keys.Press(ExtendedKey(kScanAltQ));
  };
  EnterWaitForMail(f.station);
  EXPECT_EQ(f.port.AllWritten(), testing::kDefaultGreeting + "hello\r");
  EXPECT_EQ(f.fs.Contents("W1AW.100"), "HELLO\r\n") << "the typed line is the conversation's";
}

TEST_F(CommsLoopTest, WhatArrivesBeyondTheEditorsHoldWaitsInThePort) {
  // A flood while the operator types: the editor holds at most its bound
  // and leaves the rest to the port; nothing is lost.
  std::string flood;
  for (int i = 0; flood.size() < kEditorHoldLimit + 5000; ++i) flood += "flood " + std::to_string(i) + "\r\n";
  TimedKeys typist(f);
  typist.Type(std::chrono::seconds(1), Keys("x"), milliseconds(50));
  typist.Type(std::chrono::seconds(30), Keys("\b"), milliseconds(50));
  f.port.ArriveAt(std::chrono::seconds(2), flood);
  f.fs.SetFile("LOG.100", "");
  f.files.Open("LOG.100", 2, FileMode::kAppend);
  f.station.session.mailSessionOpen = 1;
  f.station.session.captureName = "LOG";
  std::size_t held = 0;
  f.clock.afterSleep = [&] {
    held = std::max(held, f.station.session.editorHeld.size());
    if (typist.Done() && f.port.Unread() == 0) f.keys.Press(ExtendedKey(kScanAltQ));
  };
  EnterTerminalMode(f.station);
  EXPECT_EQ(held, kEditorHoldLimit);
  EXPECT_EQ(f.fs.Contents("LOG.100"), Capitals(flood));
}

TEST_F(CommsLoopTest, ACallerWhoStaysAfterTheReceiptIsCutOffAtTheIdleLimit) {
  // The caller lingers after its receipt, sending the prompt's letters (so
  // that they would reset the idle count) and a connect report of its own,
  // and another while the disconnect is on its way. At the idle limit
  // counted from the receipt it is disconnected; then the mailbox is open
  // again, whether the TNC reports the end or says nothing.
  using std::chrono::seconds;
  const MonoTime cut = seconds(2) + 15000 * kLoopTick;  // pass 15001 after the receipt's
  for (bool tncReports : {true, false}) {
    SCOPED_TRACE(tncReports ? "the TNC reports the end" : "the TNC says nothing");
    StationFixture g;
    g.UseDefaults();
    g.station.config.pauseLong = 0;
    g.port.ArriveAt(seconds(1), "*** CONNECTED to N0CALL\r\n");
    g.port.ArriveAt(seconds(2), "/EX\r\n");
    g.port.ArriveAt(seconds(60), "cmd:");
    g.port.ArriveAt(seconds(100), "\r\n*** CONNECTED to W1AW\r\nMail for N0CALL\r\n");
    std::vector<MonoTime> cuts;
    g.port.onWrite = [&](const std::string& bytes) {
      if (bytes == "\x03\r") cuts.push_back(g.clock.Now());
      if (bytes != "D\r" || cuts.size() != 1) return;
      if (tncReports) g.port.Arrive("*** DISCONNECTED\r\n");
      g.port.ArriveAt(g.clock.Now() + milliseconds(10), "*** CONNECTED to W2XYZ\r\n");
      g.port.ArriveAt(seconds(400), "*** CONNECTED to K1ABC\r\n");
    };
    g.clock.afterSleep = [&] {
      if (g.fs.HasFile("K1ABC.101") || g.fs.HasFile("K1ABC.102")) g.keys.Press(ExtendedKey(kScanAltQ));
    };
    EnterWaitForMail(g.station);
    ASSERT_GE(cuts.size(), 1u);
    EXPECT_EQ(cuts[0], cut);
    if (cuts.size() > 1) {
      EXPECT_GT(cuts[1], cut + 15000 * kLoopTick) << "W2XYZ's own silence, no sooner";
    }
    EXPECT_FALSE(g.fs.HasFile("W1AW.101")) << "no mail under another station's call";
    EXPECT_FALSE(g.fs.HasFile("Mail")) << "no alert";
    EXPECT_EQ(g.fs.HasFile("W2XYZ.101"), tncReports) << "taken only after the TNC's report";
    EXPECT_TRUE(g.fs.HasFile(tncReports ? "K1ABC.102" : "K1ABC.101")) << "the next caller is taken";
  }
}

TEST_F(CommsLoopTest, CtrlCReopensThePortAndDispatchesNothing) {
  Terminal(Keys("\x03"));
  EXPECT_EQ(f.port.openCount, 2);
  EXPECT_EQ(f.port.closeCount, 2);
}

TEST_F(CommsLoopTest, ControlKeysAreShownAsCaretAndLetter) {
  bool shown = false;
  Terminal(Keys("\x01"), [&] { shown = OnScreen("^A"); });
  EXPECT_TRUE(shown);
}

TEST_F(CommsLoopTest, FunctionKeyTextIsTypedIntoTheLine) {
  f.keyboard.SetFunctionKey(2, "CONNECT W1AW");
  Terminal({ExtendedKey(kScanF1 + 1), "\r"});
  EXPECT_EQ(f.port.AllWritten(), "CONNECT W1AW\r");
}

TEST_F(CommsLoopTest, ReceivedLinesAreShownInTerminalMode) {
  f.port.ArriveAt(milliseconds(100), "*** CONNECTED to W1AW\r\nhello there\r\n");
  f.port.ArriveAt(milliseconds(200), "cmd:");
  QuitAfterSleeps(30);
  bool shown = false;
  f.clock.afterSleep = [&, inner = f.clock.afterSleep] {
    shown |= OnScreen("hello there") && OnScreen("*** CONNECTED to W1AW") && OnScreen("cmd:");
    inner();
  };
  EnterTerminalMode(f.station);
  EXPECT_TRUE(shown);
}

TEST_F(CommsLoopTest, AKeyPressedDuringABurstIsNotLost) {
  f.port.ArriveAt(milliseconds(10), std::string(5000, 'r') + "\r\n");
  f.clock.afterSleep = [&] {
    if (f.clock.sleeps() == 1) f.keys.Type("Q\r");
    if (f.clock.sleeps() == 5) f.keys.Press(ExtendedKey(kScanAltQ));
  };
  EnterTerminalMode(f.station);
  EXPECT_EQ(f.port.AllWritten(), "Q\r");
}

TEST_F(CommsLoopTest, AltHShowsTheHelpScreenThenTheComModeMarker) {
  bool help = false;
  f.clock.whenStuck = nullptr;
  f.keys.Press(ExtendedKey(kScanAltH));
  f.clock.afterSleep = [&] {
    if (f.clock.sleeps() == 1) {
      help = f.screen.RowText(4).find("Help Menu for control commands") != std::string::npos &&
             f.screen.RowText(23) == "Com Mode>";
      f.keys.Press(ExtendedKey(kScanAltQ));
    }
  };
  EnterTerminalMode(f.station);
  EXPECT_TRUE(help);
}

// Pass n of the loop begins (n - 1) ticks after it was entered.
TEST_F(CommsLoopTest, TerminalModeBlanksAfter30001QuietPasses) {
  EXPECT_EQ(FirstBlanking(EnterTerminalMode), 30000 * kLoopTick);
}

TEST_F(CommsLoopTest, WaitForMailShowsTheMonitoringScreen) {
  bool monitoring = false;
  f.terminal.onPresent = [&] {
    if (f.station.session.mailWaitMode != 1 || !f.keys.Empty()) return;
    monitoring = OnScreen("Mail Mode>  Waiting for Mail for   N0CALL   hit Alt Q to return to menu") &&
                 OnScreen("Monitoring:") && OnScreen("Varnholt BBS");
    f.keys.Press(ExtendedKey(kScanAltQ));
  };
  EnterWaitForMail(f.station);
  EXPECT_TRUE(monitoring);
}

TEST_F(CommsLoopTest, WaitForMailBlanksOnPass3001) {
  EXPECT_EQ(FirstBlanking(EnterWaitForMail), 3000 * kLoopTick);
}

TEST_F(CommsLoopTest, AQuietStationSleepsLongStretches) {
  f.clock.afterSleep = [&] {
    if (f.clock.Now() > std::chrono::seconds(3600)) f.keys.Press(ExtendedKey(kScanAltQ));
  };
  EnterWaitForMail(f.station);
  EXPECT_LT(f.clock.sleeps(), 100) << "an hour of quiet is a handful of wake-ups";
}

TEST_F(CommsLoopTest, AByteCutsAQuietSleepShortAndIsHandledAtOnce) {
  f.port.ArriveAt(std::chrono::seconds(100) + milliseconds(3), "late line\r\n");
  MonoTime shownAt{-1};
  f.terminal.onPresent = [&] {
    if (shownAt.count() < 0 && OnScreen("late line")) {
      shownAt = f.clock.Now();
      f.keys.Press(ExtendedKey(kScanAltQ));
    }
  };
  EnterTerminalMode(f.station);
  EXPECT_EQ(shownAt, std::chrono::seconds(100) + milliseconds(3));
}

TEST_F(CommsLoopTest, AnyKeyInWaitForMailRedrawsTheMonitoringScreen) {
  bool redrawn = false, pressed = false;
  f.clock.afterSleep = [&] {
    if (!pressed && ScreenBlank()) {
      f.keys.Type("\b");
      pressed = true;
    } else if (pressed) {
      redrawn = OnScreen("Monitoring:");
      f.keys.Press(ExtendedKey(kScanAltQ));
    }
  };
  EnterWaitForMail(f.station);
  EXPECT_TRUE(redrawn) << "the blanked screen comes back on a key";
}

TEST_F(CommsLoopTest, ABeaconForTheOwnerRaisesTheAlertInWaitForMail) {
  f.port.ArriveAt(milliseconds(50), "Mail for N0CALL\r\n");
  f.port.ArriveAt(milliseconds(100), "Mail for N0CALL\r\nMail for n0call\r\n");
  bool shownChanged = false;
  f.clock.afterSleep = [&] {
    if (f.clock.sleeps() == 3) f.keys.Type("\b");
    if (f.clock.sleeps() == 4) {
      shownChanged = OnScreen("Mail has mail");
      f.keys.Press(ExtendedKey(kScanAltQ));
    }
  };
  EnterWaitForMail(f.station);
  EXPECT_TRUE(shownChanged) << "the next monitoring screen shows the changed prefix";
  EXPECT_EQ(f.fs.Contents("Mail").substr(0, 17), "Mail for N0CALL\r\n");
  EXPECT_EQ(f.station.config.alertPrefixes.Get(2), "Mail has mail");
}

TEST_F(CommsLoopTest, TheIdleLimitEndsASilentSessionForEitherParity) {
  struct Case {
    double idleLimit;
    int pass;
  };
  for (Case c : {Case{30000, 15001}, Case{30001, 15002}, Case{10, 6}, Case{11, 7}}) {
    StationFixture g;
    g.UseDefaults();
    g.station.config.idleLimit = c.idleLimit;
    g.station.session.mailSessionOpen = 1;
    g.clock.afterSleep = [&] {
      if (!g.port.written.empty()) {
        g.keys.Press(ExtendedKey(kScanAltQ));
        g.station.session.mailSessionOpen = 0;
      }
    };
    RunCommsLoop(g.station);
    ASSERT_FALSE(g.port.written.empty());
    EXPECT_EQ(g.port.written[0].at, (c.pass - 1) * kLoopTick) << "idle limit " << c.idleLimit;
    std::string all = g.port.AllWritten();
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all.substr(all.size() - 4), "\x03\rD\r") << "the receipt first, the disconnect last";
  }
}

TEST_F(CommsLoopTest, ASessionThatStaysOpenIsDisconnectedOnlyOnceEachIdleLimit) {
  // A capture stays open through the disconnect line, as it does here.
  f.station.config.idleLimit = 10;
  f.station.config.pauseShort = f.station.config.pauseLong = 0;
  f.station.session.mailSessionOpen = 1;
  f.station.session.captureName = "LOG";
  f.clock.afterSleep = [&] {
    if (f.port.written.size() >= 4) f.keys.Press(ExtendedKey(kScanAltQ));
  };
  RunCommsLoop(f.station);
  ASSERT_GE(f.port.written.size(), 4u);
  EXPECT_EQ(f.port.written[1].at, 5 * kLoopTick) << "pass 6";
  EXPECT_EQ(f.port.written[3].at, 11 * kLoopTick) << "six passes later, not on the next pass";
}

TEST_F(CommsLoopTest, APassSpentInPausesCountsAsOnePass) {
  // With the real pauses the pass that disconnects takes 5.05 s (a short
  // pause, two long ones); it is still one pass, and the next disconnect
  // comes six passes later, as it does with no pauses at all.
  f.station.config.idleLimit = 10;
  RunUntilTwoDisconnects();
  EXPECT_EQ(f.port.written[0].at, 5 * kLoopTick) << "pass 6";
  EXPECT_EQ(f.port.written[2].at, f.port.written[1].at + kDisconnectPauses + 5 * kLoopTick) << "pass 12";
}

TEST_F(CommsLoopTest, AByteWaitingAfterALongPassIsTakenByTheNextPass) {
  // As above, with a byte (no line end, so no reset) arriving during the
  // pauses: the pass that takes it is the one after the long pass, not a
  // quiet pass counted before it.
  f.station.config.idleLimit = 10;
  f.port.ArriveAt(5 * kLoopTick + milliseconds(1000), "x");
  RunUntilTwoDisconnects();
  EXPECT_EQ(f.port.written[2].at, f.port.written[1].at + kDisconnectPauses + 5 * kLoopTick) << "pass 12";
}

TEST_F(CommsLoopTest, TheSecondSilentDisconnectComesOnItsExactPassWithTheDefaults) {
  RunUntilTwoDisconnects();
  EXPECT_EQ(f.port.written[0].at, 15000 * kLoopTick) << "pass 15001";
  EXPECT_EQ(f.port.written[2].at, f.port.written[1].at + kDisconnectPauses + 15000 * kLoopTick)
      << "15001 passes later, the long pass counted once";
  EXPECT_LT(f.clock.sleeps(), 100) << "the quiet passes are slept out in a few waits";
}

TEST_F(CommsLoopTest, ALineAbandonedAfterALongEditIsOnePass) {
  // Pass 1 starts a line that takes a second to abandon; pass 2 begins as
  // the line is abandoned, so the screen blanks on pass 11, nine ticks on.
  f.station.config.idleLimit = 10;
  f.keys.Type("a");
  bool abandoned = false;
  f.clock.whenStuck = [&] {
    if (abandoned) return false;
    f.clock.Advance(std::chrono::seconds(1));
    f.keys.Type("\b");
    abandoned = true;
    return true;
  };
  EXPECT_EQ(FirstBlanking(EnterTerminalMode), std::chrono::seconds(1) + 9 * kLoopTick);
}

TEST_F(CommsLoopTest, CtrlCWhileLinesWaitLosesNoneOfThem) {
  std::string lines;
  for (int i = 1; i <= 100; ++i) lines += "waiting line " + std::to_string(1000 + i) + "\r\n";
  f.clock.afterSleep = [&] {
    if (f.clock.sleeps() == 1) {
      f.port.Arrive(lines);
      f.keys.Type("\x03");
    } else if (f.port.Unread() == 0) {
      f.keys.Press(ExtendedKey(kScanAltQ));
    }
  };
  std::vector<std::string> rows;
  f.terminal.onPresent = [&] {
    if (f.port.written.empty() || !rows.empty() || f.port.Unread() != 0) return;
    for (int r = 1; r <= 24; ++r) rows.push_back(f.screen.RowText(r));
  };
  EnterTerminalMode(f.station);
  EXPECT_EQ(f.port.AllWritten(), "\x03");
  EXPECT_EQ(f.port.closeCount, 2) << "closed and reopened for the command character, then Alt-Q";
  ASSERT_EQ(rows.size(), 24u);
  // The last rows show the last lines, one after another.
  int expect = 1100;
  for (int r = 23; r >= 1 && expect > 1080; --r, --expect)
    EXPECT_EQ(rows[r - 1], "waiting line " + std::to_string(expect)) << "row " << r;
}

TEST_F(CommsLoopTest, AFloodScrollsByInFramesAndEndsOnItsLastLine) {
  // 3000 lines of 82 bytes, each byte taking a microsecond: one pass of
  // about a quarter of a second that never sleeps.
  std::string flood;
  for (int i = 1; i <= 3000; ++i) {
    std::string line = "flood line " + std::to_string(10000 + i) + " ";
    flood += line + std::string(80 - line.size(), '.') + "\r\n";
  }
  f.port.readCost = MonoTime(1);
  f.port.ArriveAt(milliseconds(5), flood);
  struct Frame {
    MonoTime at;
    std::string text;
  };
  std::vector<Frame> frames;
  f.terminal.onPresent = [&] {
    std::string text;
    for (int r = 1; r <= 24; ++r) text += f.screen.RowText(r) + "\n";
    frames.push_back({f.clock.Now(), text});
  };
  f.clock.afterSleep = [&] {
    if (f.clock.Now() > milliseconds(5) && f.port.Unread() == 0) f.keys.Press(ExtendedKey(kScanAltQ));
  };
  int glancesBefore = f.clock.glances();
  EnterTerminalMode(f.station);
  MonoTime end = milliseconds(5) + MonoTime(flood.size());
  std::vector<Frame> during;
  for (const Frame& frame : frames)
    if (frame.at > milliseconds(5) && frame.at < end) during.push_back(frame);
  ASSERT_GE(during.size(), 5u);
  for (std::size_t i = 1; i < during.size(); ++i) {
    EXPECT_LE(during[i].at - during[i - 1].at, kFrameInterval + milliseconds(1)) << "frame " << i;
    EXPECT_NE(during[i].text, during[i - 1].text) << "the screen scrolls from frame to frame";
  }
  const Frame* after = nullptr;
  for (const Frame& frame : frames)
    if (frame.at >= end && !after) after = &frame;
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->at, end) << "drawn as the flood ends";
  EXPECT_NE(after->text.find("flood line 13000"), std::string::npos) << after->text;
  EXPECT_LE(f.clock.glances() - glancesBefore, 300) << "about one look a millisecond, not one a byte";
}

TEST_F(CommsLoopTest, APortThatCannotBeOpenedReturnsToTheMenuWithAMessage) {
  f.port.failOpenWith = 53;
  bool told = false;
  f.clock.whenStuck = [&] {
    told = f.screen.RowText(25).find("Serial port: File not found") != std::string::npos &&
           f.screen.At(25, 1).bg == 7;
    f.keys.Type(" ");
    return true;
  };
  EXPECT_NO_THROW(EnterTerminalMode(f.station));
  EXPECT_TRUE(told);
  EXPECT_FALSE(f.port.IsOpen());
}

TEST_F(CommsLoopTest, APortThatFailsWhileTheLoopRunsClosesEverythingAndReturns) {
  f.fs.SetFile("LOG.100", "");
  f.files.Open("LOG.100", 2, FileMode::kAppend);
  f.station.session.captureName = "LOG";
  f.station.session.fileExt = "100";
  f.clock.afterSleep = [&] {
    if (f.clock.sleeps() == 3) f.port.failNextWaitingWith = 57;
  };
  bool told = false;
  f.clock.whenStuck = [&] {
    told = OnScreen("Serial port: Device I/O error");
    f.keys.Type(" ");
    return true;
  };
  EXPECT_NO_THROW(EnterTerminalMode(f.station));
  EXPECT_TRUE(told);
  EXPECT_FALSE(f.port.IsOpen());
  EXPECT_FALSE(f.files.IsOpen(2));
  EXPECT_EQ(f.station.session.mailSessionOpen, 0);
}

TEST_F(CommsLoopTest, AFailedPortInWaitForMailIsOpenedAgainAfterPausesThatDouble) {
  // The device vanishes, then stays away for seven attempts.
  MonoTime failedAt{-1};
  std::vector<MonoTime> attempts;
  f.port.onOpen = [&] {
    if (failedAt.count() < 0) return;  // the loop's own opening
    attempts.push_back(f.clock.Now() - failedAt);
    f.port.failOpenWith = attempts.size() < 8 ? kDeviceUnavailable : 0;
  };
  bool counted = false, told = false, waiting = false;
  f.clock.afterSleep = [&] {
    if (f.clock.sleeps() == 3) {
      f.port.failNextWaitingWith = kDeviceIoError;
      failedAt = f.clock.Now();
    }
    if (attempts.size() == 7 && !counted) {
      counted = f.screen.RowText(25) == "Opening the serial port again in 60 s  (hit any key for the menu)" &&
                f.screen.At(25, 1).bg == 7;
      told = OnScreen("Serial port: Device I/O error") && OnScreen("Serial port: Device unavailable");
    }
    if (attempts.size() == 8 && f.port.IsOpen() && f.keys.Empty()) {
      waiting = OnScreen("Serial port open again") && OnScreen("Monitoring:");
      f.keys.Press(ExtendedKey(kScanAltQ));
    }
  };
  EnterWaitForMail(f.station);
  using std::chrono::seconds;
  EXPECT_EQ(attempts, (std::vector<MonoTime>{seconds(1), seconds(3), seconds(7), seconds(15), seconds(31),
                                             seconds(63), seconds(123), seconds(183)}));
  EXPECT_TRUE(counted) << "the keyboard line counts the last pause down";
  EXPECT_TRUE(told) << "the failure, and the other failure of the attempts, are shown";
  EXPECT_TRUE(waiting) << "waiting for mail again";
  EXPECT_EQ(f.port.AllWritten(), "") << "nothing is sent to the TNC unasked";
  int logged = 0;
  for (const std::string& e : f.log.events) logged += e.find("Serial port: ") == 0;
  EXPECT_EQ(logged, 2) << "each failure logged once, not at every attempt";
}

TEST_F(CommsLoopTest, AMailGoesOnAcrossAFailedPortUnlessAKeyEndsTheWait) {
  // The caller's line is unfinished when the device vanishes; the rest of
  // it and "/EX" come once the device is back.
  struct Case {
    const char* what;
    bool comesBack;
    std::string mail, sent;
  };
  const Case cases[] = {
      {"the port opens again", true, "FIRST LINE\r\nHALF A LINE\r\n", DefaultReceipt("N0CALL.100")},
      {"a key", false, "FIRST LINE\r\nHALF A LI", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StationFixture g;
    g.UseDefaults();
    g.port.ArriveAt(std::chrono::seconds(1), "*** CONNECTED to N0CALL\r\n");
    g.port.ArriveAt(std::chrono::seconds(10), "first line\r\nhalf a li");
    bool failed = false;
    g.clock.beforeSleep = [&](MonoTime, const std::vector<WaitSource*>&) {
      if (failed || g.station.session.rxLine != "half a li") return;
      failed = true;
      g.port.failNextWaitingWith = kDeviceIoError;
      g.port.failOpenWith = c.comesBack ? 0 : kFileNotFound;
      g.port.ArriveAt(g.clock.Now() + std::chrono::seconds(5), "ne\r\n/EX\r\n");
      // The caller goes once it has its receipt, as callers do.
      g.port.ArriveAt(g.clock.Now() + std::chrono::seconds(6), "*** DISCONNECTED\r\n");
      g.port.ClearWritten();
    };
    g.clock.afterSleep = [&] {
      if (!failed || !g.keys.Empty()) return;
      if (!c.comesBack && g.screen.RowText(25).find("Opening the serial port again") == 0) g.keys.Type(" ");
      if (c.comesBack && g.port.Unread() == 0 && g.station.session.mailSessionOpen == 0)
        g.keys.Press(ExtendedKey(kScanAltQ));
    };
    EnterWaitForMail(g.station);
    EXPECT_EQ(g.fs.Contents("N0CALL.100"), c.mail);
    EXPECT_EQ(g.port.AllWritten(), c.sent);
    EXPECT_FALSE(g.files.IsOpen(2));
    EXPECT_FALSE(g.port.IsOpen());
  }
}

// Tells whether some row of the screen holds `text`.
bool ScreenHas(const Screen& screen, const std::string& text) {
  for (int r = 1; r <= Screen::kRows; ++r)
    if (screen.RowText(r).find(text) != std::string::npos) return true;
  return false;
}

TEST_F(CommsLoopTest, AStoredMailOrFileIsAnnouncedWhenItsReceiptCannotBeSent) {
  // The TNC stops taking bytes as the caller is told that its mail or file
  // is stored; the port comes back at the next attempt, and the next
  // caller's mail goes on.
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::string failing;  // the write that stalls, after the last line
    HookNotice stored;
    const char* shown;
    const char* logged;
  };
  const std::vector<std::string> mail = {"hello\r\n", "/EX\r\n"};
  const std::vector<std::string> binary = {"/B GOT.BIN\r\n", "cmd:", "some data\n", "/EX\r\n"};
  const HookNotice mailStored{HookEvent::kMail, "N0CALL.100", "N0CALL", 7};
  const HookNotice binaryStored{HookEvent::kBinary, "GOT.BIN", "N0CALL", 10};
  const char* mailLogged = "mail stored: N0CALL.100 (7 bytes) from N0CALL";
  const char* binaryLogged = "binary file stored: GOT.BIN (10 bytes) from N0CALL";
  const Case cases[] = {
      {"a mail, the receipt's first line", mail, "\r\n\r", mailStored, "MAIL RECEIVED FROM N0CALL.100",
       mailLogged},
      {"a mail, the receipt's last line", mail, "Please disconnect\r", mailStored,
       "MAIL RECEIVED FROM N0CALL.100", mailLogged},
      {"a binary file, the escape", binary, "\x03", binaryStored, "GOT.BIN CLOSED", binaryLogged},
      {"a binary file, the receipt's last line", binary, "Please disconnect\r", binaryStored,
       "GOT.BIN CLOSED", binaryLogged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StationFixture g;
    g.UseDefaults();
    g.port.ArriveAt(std::chrono::seconds(1), "*** CONNECTED to N0CALL\r\n");
    MonoTime last = std::chrono::seconds(20);
    for (const std::string& line : c.lines) g.port.ArriveAt(last += std::chrono::seconds(1), line);
    bool failed = false, shown = false;
    g.port.failWriteIf = [&](const std::string& bytes) {
      if (failed || g.clock.Now() < last || bytes != c.failing) return 0;
      failed = true;
      // The caller who stayed goes; the next one sends a mail.
      g.port.ArriveAt(g.clock.Now() + std::chrono::seconds(5), "*** DISCONNECTED\r\n");
      g.port.ArriveAt(g.clock.Now() + std::chrono::seconds(6), "*** CONNECTED to W1AW\r\n");
      g.port.ArriveAt(g.clock.Now() + std::chrono::seconds(15), "/EX\r\n");
      return int{kDeviceTimeout};
    };
    g.clock.afterSleep = [&] {
      if (failed && g.screen.RowText(25).find("Opening the serial port again") == 0)
        shown = shown || ScreenHas(g.screen, c.shown);
      bool done = g.hook.notices.size() >= 2 && g.station.session.mailSessionOpen == 0;
      if ((done || g.clock.Now() > std::chrono::minutes(10)) && g.keys.Empty())
        g.keys.Press(ExtendedKey(kScanAltQ));
    };
    EnterWaitForMail(g.station);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(shown) << "in sight above the port's failure";
    ASSERT_EQ(g.hook.notices.size(), 2u);
    EXPECT_EQ(g.hook.notices[0], c.stored);
    EXPECT_EQ(g.hook.notices[1], (HookNotice{HookEvent::kMail, "W1AW.101", "W1AW", 0}))
        << "the station went on";
    EXPECT_TRUE(g.log.Has(c.logged));
    EXPECT_TRUE(g.log.Has("Serial port: Device timeout")) << "the failure is logged as the others are";
  }
}

}  // namespace
}  // namespace dorvale
