#include "console/screen_routines.h"

namespace dorvale {

void NewLineClearKeyboardLine(Screen& s) {
  s.LineEnd();
  ClearKeyboardLine(s);
}

void ClearKeyboardLine(Screen& s) {
  ClearKeyboardLineAndScroll(s);
  s.SetCursor(Screen::kKeyboardLine, 1);
}

void ClearKeyboardLineAndScroll(Screen& s) {
  s.SetCursor(Screen::kKeyboardLine, 1);
  s.PrintText(kBlankLine);
}

void NewLineClearBottomLine(Screen& s) {
  s.LineEnd();
  s.SetCursor(Screen::kBottomLine, 1);
  s.PrintText(kBlankLine);
  s.SetCursor(Screen::kBottomLine, 1);
}

void ClearBottomLine(Screen& s) {
  s.SetCursor(Screen::kBottomLine, 1);
  s.PrintText(kBlankLine, PrintEnd::kNone);
  s.SetCursor(Screen::kBottomLine, 1);
}

void EraseLeftOfCursor(Screen& s) {
  int row = s.CursorRow();
  int column = s.CursorColumn();
  if (column == 1) return;
  s.SetCursor(row, column - 1);
  s.PutChar(' ');
  s.PutChar(29);
}

void ReverseVideo(Screen& s) { s.SetColors(0, 7); }

void NormalVideo(Screen& s) { s.SetColors(7, 0); }

void ShowComModePrompt(Screen& s) {
  ReverseVideo(s);
  s.PrintText("Com Mode>", PrintEnd::kNone);
  NormalVideo(s);
  s.LineEnd();
}

void ShowHelpScreen(Screen& s) {
  static const PlacedLine kLines[] = {
      {7, 10, "Help Menu for control commands while in Communications mode"},
      {10, 13, "HIT THE ALT KEY ALONG WITH THE FOLLOWING KEY:"},
      {12, 13, "Q   Return to MAIN MENU       O   Open download file"},
      {14, 13, "L   Log file on               K   Log or download file off"},
      {16, 13, "T   Type to disk              V   View file"},
      {18, 13, "U   Upload file               F   Display files on disk"},
      {20, 13, "S   Set function keys         D   DOS SHELL "},
      {24, 13, "Communications mode,  Hit  ALT H   for help menu"},
  };
  s.ClearScreen();
  PrintPlacedLines(s, kLines);
}

void PrintPlacedLines(Screen& s, std::span<const PlacedLine> lines) {
  for (const PlacedLine& line : lines) {
    s.SetCursor(line.row, line.column);
    s.PrintText(line.text);
  }
}

void PrintReceivedText(Screen& s, std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  s.PrintText(text, PrintEnd::kNone);
}

void ShowKeyboardLineMessage(Screen& s, const std::string& text) {
  NewLineClearKeyboardLine(s);
  ReverseVideo(s);
  s.PrintText(text, PrintEnd::kNone);
  NormalVideo(s);
}

}  // namespace dorvale
