// The screen regions' shared routines: blanking the bottom line (row 24)
// and the keyboard line (row 25), erasing left of the cursor, the two video
// modes, the "Com Mode>" marker, the communications help screen and the
// placed lines the screens are drawn from. They keep no state; what they
// leave behind is the screen and its cursor.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "console/screen.h"

namespace dorvale {

// 80 blanks, written to blank a whole row.
inline const std::string kBlankLine(Screen::kCols, ' ');

// Writes a line end, then blanks the keyboard line; cursor (25, 1).
void NewLineClearKeyboardLine(Screen& s);
// Blanks the keyboard line (scrolling once); cursor (25, 1).
void ClearKeyboardLine(Screen& s);
// Blanks the keyboard line (scrolling once); cursor (24, 1).
void ClearKeyboardLineAndScroll(Screen& s);
// Writes a line end, then blanks the bottom line with a line end; (24, 1).
void NewLineClearBottomLine(Screen& s);
// Blanks the bottom line without scrolling; cursor (24, 1).
void ClearBottomLine(Screen& s);
// Blanks the character left of the cursor and steps back onto it.
void EraseLeftOfCursor(Screen& s);
void ReverseVideo(Screen& s);
void NormalVideo(Screen& s);
// Shows "Com Mode>" in reverse video and ends the line.
void ShowComModePrompt(Screen& s);
// Clears the screen and shows the communications-mode help.
void ShowHelpScreen(Screen& s);

// A line of a drawn screen: its text from (row, column) on.
struct PlacedLine {
  int row, column;
  std::string_view text;
};
// Prints each line at its place, with a line end after each.
void PrintPlacedLines(Screen& s, std::span<const PlacedLine> lines);

// Prints a received line without its final line feed and with no line end
// of its own; a carriage return in it still ends the screen line.
void PrintReceivedText(Screen& s, std::string_view text);

// Shows a one-line message in reverse video at the start of row 25.
void ShowKeyboardLineMessage(Screen& s, const std::string& text);

}  // namespace dorvale
