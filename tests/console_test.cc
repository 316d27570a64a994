/*
 * Drives the console and keyboard with a fixture's settable keys, clock, screen, terminal and
 * shell, and checks what comes out. Keys reach a test through the keyboard's ReadKey, which
 * expands function keys, or through the console's ReadKeys, which draws on the same keyboard, so
 * what one read leaves the next one gets. The last test reads from a real pipe instead, to show
 * who owns the terminal's input while the shell runs.
 */
#include "console/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/scope_guard.h"
#include "platform/tty_key_source.h"
#include "support/station_fixture.h"

namespace dorvale {
namespace {

TEST(ConsoleTest, ListFunctionKeysShowsEachKeyOnItsOwnLine) {
  testing::StationFixture f;
  f.UseDefaults();
  f.keyboard.SetFunctionKey(9, "A\rB");
  // The list starts on the cursor's row with one key to a row, so key n stands in row n + 2: F9 in
  // row 11, and the cursor ends below F10 in row 13.
  f.screen.SetCursor(3, 1);
  f.con.ListFunctionKeys();
  EXPECT_EQ(f.screen.RowText(3), "F1  ENTER");
  EXPECT_EQ(f.screen.RowText(5), "F3  15 CHARACTERS");
  EXPECT_EQ(f.screen.RowText(11), "F9  A B") << "a carriage return shows as a blank";
  EXPECT_EQ(f.screen.RowText(12), "F10");
  EXPECT_EQ(f.screen.At(12, 4).ch, ' ');
  EXPECT_EQ(f.screen.CursorRow(), 13);
}

TEST(ConsoleTest, FunctionKeysKeepFifteenCharactersAndExpandOnePerRead) {
  testing::StationFixture f;
  // Of these 19 characters the last four are dropped. F10 has no text here, so one read returns
  // its two-byte code whole.
  f.keyboard.SetFunctionKey(1, "ABCDEFGHIJKLMNOPQRS");
  EXPECT_EQ(f.keyboard.FunctionKeyText(1), "ABCDEFGHIJKLMNO");
  f.keys.Press(ExtendedKey(kScanF1));
  f.keys.Press(ExtendedKey(kScanF1 + 9));
  f.keys.Type("z");
  std::string read;
  for (int i = 0; i < 15; ++i) read += f.keyboard.ReadKey();
  EXPECT_EQ(read, "ABCDEFGHIJKLMNO");
  EXPECT_EQ(f.keyboard.ReadKey(), ExtendedKey(kScanF1 + 9)) << "an empty key reads as its own code";
  EXPECT_EQ(f.keyboard.ReadKey(), "z");
  EXPECT_EQ(f.keyboard.ReadKey(), "");
}

TEST(ConsoleTest, ReadKeysWaitsForItsCount) {
  testing::StationFixture f;
  f.keyboard.SetFunctionKey(2, "xy");
  f.keys.Press(ExtendedKey(kScanF1 + 1));
  f.keys.Type("abc");
  EXPECT_EQ(f.con.ReadKeys(3), "xya");
  EXPECT_EQ(f.screen.RowText(1), "") << "no echo";
}

TEST(ConsoleTest, AnExtendedKeysScanCodeBeyondTheCountStaysForTheNextRead) {
  testing::StationFixture f;
  f.keys.Press(ExtendedKey(kScanAltD));
  f.keys.Press(ExtendedKey(kScanF1 + 9));
  f.keys.Type("z");
  // An extended key is a zero byte and a scan code, and a count of 1 splits the pair. The scan
  // code must stay queued and come out as plain data, not be lost or taken for the start of a new
  // key.
  EXPECT_EQ(f.con.ReadKeys(1), std::string(1, '\0'));
  EXPECT_EQ(f.keyboard.ReadKey(), std::string(1, static_cast<char>(kScanAltD))) << "the next reader has it";
  EXPECT_EQ(f.con.ReadKeys(1), std::string(1, '\0'));
  EXPECT_EQ(f.con.ReadKeys(2), std::string(1, static_cast<char>(kScanF1 + 9)) + "z");
  EXPECT_EQ(f.keyboard.ReadKey(), "");
}

TEST(ConsoleTest, DateAndTimeAreZeroPadded) {
  testing::StationFixture f;
  f.clock.SetLocal({2027, 3, 4, 5, 6, 7});
  EXPECT_EQ(f.con.CurrentDate(), "03-04-2027");
  EXPECT_EQ(f.con.CurrentTime(), "05:06:07");
}

TEST(ConsoleTest, TheShellGetsTheTerminalAndGivesItBack) {
  testing::StationFixture f;
  f.con.RunCommandShell();
  EXPECT_EQ(f.shell.runs, 1);
  EXPECT_EQ(f.terminal.suspends, 1);
  EXPECT_EQ(f.terminal.resumes, 1);
  f.shell.failWith = 7;
  EXPECT_THROW(f.con.RunCommandShell(), BasicError);
  EXPECT_EQ(f.terminal.resumes, 2) << "taken back after a failure too";
}

TEST(ConsoleTest, TheKeyboardLeavesTheTerminalToTheShell) {
  testing::StationFixture f;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd terminalIn(fds[0]), typing(fds[1]);
  TtyKeySource tty(f.clock, terminalIn.Get());
  Keyboard keyboard(tty, f.clock);
  Console con{f.screen, keyboard, f.files, f.clock, f.terminal, f.shell};
  f.shell.whileRunning = [&] {
    EXPECT_EQ(keyboard.Fd(), -1) << "the shell's wait must not poll the terminal";
    // Nothing reads these three bytes while the shell runs, so they wait in the pipe, and the
    // first of them is what ReadKey returns afterwards.
    ASSERT_EQ(::write(typing.Get(), "ls\r", 3), 3);
    keyboard.Service();  // as a sleep of the wait would
    EXPECT_FALSE(keyboard.Ready()) << "the shell's keys are the shell's";
  };
  con.RunCommandShell();
  EXPECT_EQ(keyboard.Fd(), terminalIn.Get());
  keyboard.Service();
  EXPECT_EQ(keyboard.ReadKey(), "l") << "the terminal's input is taken up again";
}

}  // namespace
}  // namespace dorvale
