// The test emulator against what xterm does with the sequences curses sends
// it, so that an end-to-end failure points at the program, not at the
// stand-in for the user's terminal.
#include "support/vt_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorvale::testing {
namespace {

// Returns the rows of a screen, trailing blank rows left out.
std::vector<std::string> Rows(const VtScreen& vt) {
  std::vector<std::string> rows;
  for (int r = 1; r <= vt.Rows(); ++r) rows.push_back(vt.RowText(r));
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

TEST(VtScreenTest, SequencesDrawWhatXtermDraws) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> rows;
    int row, column;
  };
  const std::string full(10, 'x');
  const std::vector<Case> cases = {
      {"text and line ends", "ab\r\ncd", {"ab", "cd"}, 2, 3},
      {"positioning", "\x1b[3;5HX\x1b[HY", {"Y", "", "    X"}, 1, 2},
      {"column and row alone", "\x1b[2;2H\x1b[4GA\x1b[3dB", {"", "   A", "    B"}, 3, 6},
      {"relative moves", "\x1b[3;3H\x1b[2AA\x1b[1B\x1b[2DB\x1b[5CC", {"  A", " B     C"}, 2, 9},
      {"the last column waits", full, {full}, 1, 10},
      {"then wraps", full + "Y", {full, "Y"}, 2, 2},
      {"a move cancels the wrap", full + "\rY", {"Y" + full.substr(1)}, 1, 2},
      {"no autowrap", "\x1b[?7l" + full + "YZ", {full.substr(0, 9) + "Z"}, 1, 10},
      {"a scroll region", "1\r\n2\r\n3\r\n4\r\n5\x1b[2;4r\x1b[4;1H\nN", {"1", "3", "4", "N", "5"}, 4, 2},
      {"reverse index at the top", "1\r\n2\x1b[1;1H\x1bMT", {"T", "1", "2"}, 1, 2},
      {"insert and delete lines", "1\r\n2\r\n3\x1b[2;1H\x1b[LI\x1b[4;1H\x1b[M", {"1", "I", "2"}, 4, 1},
      {"insert, delete, erase characters",
       "abcdef\x1b[1;2H\x1b[2@XY\x1b[1;6H\x1b[P\x1b[1;1H\x1b[2X",
       {"  Ybcef"},
       1,
       1},
      {"insert mode", "abc\x1b[1;2H\x1b[4hZ\x1b[4lQ", {"aZQc"}, 1, 4},
      {"erase to the end of the line and of the screen",
       "abcd\r\nefgh\x1b[1;3H\x1b[K\x1b[2;2H\x1b[J",
       {"ab", "e"},
       2,
       2},
      {"clear", "abc\x1b[H\x1b[2J", {}, 1, 1},
      {"repeat", "A\x1b[3b", {"AAAA"}, 1, 5},
      {"tabs", "a\tb", {"a       b"}, 1, 10},
      {"UTF-8 glyphs", "\xe2\x95\x94\xe2\x98\xba!", {"\xe2\x95\x94\xe2\x98\xba!"}, 1, 4},
      {"unknown and string sequences are swallowed",
       "\x1b]0;title\x07\x1b[>4;1m\x1b(Ba\x1b[?1h\x1b=b",
       {"ab"},
       1,
       3},
      {"save and restore the cursor",
       "\x1b[2;3H\x1b"
       "7\x1b[HA\x1b"
       "8B",
       {"A", "  B"},
       2,
       4},
  };
  for (const Case& c : cases) {
    VtScreen vt(5, 10);
    vt.Feed(c.bytes);
    EXPECT_EQ(Rows(vt), c.rows) << c.name;
    EXPECT_EQ(vt.CursorRow(), c.row) << c.name;
    EXPECT_EQ(vt.CursorColumn(), c.column) << c.name;
  }
}

TEST(VtScreenTest, ReverseVideoIsAnyCellShownOnGrey) {
  VtScreen vt(2, 8);
  // Reverse of the default, black on white, and an erase in white (xterm
  // erases in the current background).
  vt.Feed("\x1b[7mab\x1b[m\x1b[30;47mc\x1b[0md\x1b[2;5H\x1b[47m\x1b[K\x1b[m");
  EXPECT_EQ(vt.ReverseMarks(1), "rrr.....");
  EXPECT_EQ(vt.ReverseMarks(2), "....rrrr");
  vt.Feed("\x1b[2;1H\x1b[37;40;7mxy");  // reverse of a white foreground
  EXPECT_EQ(vt.ReverseMarks(2), "rr..rrrr");
}

TEST(VtScreenTest, LooksAndTheQuirksOfTerminalsUnlikeXterm) {
  // Bright, bold and blinking cells; the default colours are grey on black.
  VtScreen xterm(2, 4);
  xterm.Feed("\x1b[93;44;1ma\x1b[0;5mb\x1b[mc\x1b[2;1H\x1b[41m\x1b[K\x1b[m");
  EXPECT_EQ(xterm.LookAt(1, 1), (VtScreen::Look{11, 4, true, false}));
  EXPECT_EQ(xterm.LookAt(1, 2), (VtScreen::Look{7, 0, false, true}));
  EXPECT_EQ(xterm.LookAt(1, 3), VtScreen::Look{});
  EXPECT_EQ(xterm.LookAt(2, 4).bg, 1) << "xterm erases in the current background";

  // Without those quirks: the last column wraps at once, and erasing and
  // scrolling in take the default colours.
  VtScreen plain(2, 4, VtScreen::Quirks{false, false});
  plain.Feed("abcd");
  EXPECT_EQ(plain.CursorRow(), 2);
  EXPECT_EQ(plain.CursorColumn(), 1);
  plain.Feed("\x1b[41m\x1b[K\n");
  EXPECT_EQ(plain.RowText(1), "") << "scrolled once";
  EXPECT_EQ(plain.LookAt(1, 1), VtScreen::Look{});
  EXPECT_EQ(plain.LookAt(2, 1), VtScreen::Look{});
}

TEST(VtScreenTest, AlternateScreenResizeAndSequencesCutAnywhere) {
  VtScreen vt(3, 6);
  std::string bytes = "main\x1b[?1049h\x1b[2;2Halt\x1b[?1049l!";
  for (char c : bytes) vt.Feed(std::string(1, c));  // one byte at a time
  EXPECT_EQ(Rows(vt), std::vector<std::string>{"main!"}) << "the main screen and its cursor come back";
  vt.Feed("\x1b[3;6HZ");
  vt.Resize(2, 4);
  EXPECT_EQ(Rows(vt), std::vector<std::string>{"main"});
  EXPECT_EQ(vt.CursorRow(), 2);
  EXPECT_EQ(vt.CursorColumn(), 4);
  vt.Resize(4, 8);
  vt.Feed("\x1b[4;8HE\a");
  EXPECT_EQ(vt.RowText(4), "       E");
  EXPECT_EQ(vt.Bells(), 1);
}

}  // namespace
}  // namespace dorvale::testing
