// The choice is compared exactly after line input has trimmed it: " 3 "
// is 3, but "03" and "3." are not. A function key pressed at any of these
// prompts types its text into them, as it would anywhere else.
#include "console/function_key_menu.h"

#include "base/basic_number.h"
#include "console/line_input.h"
#include "console/screen_routines.h"

namespace dorvale {
namespace {

// Draws the menu on a cleared screen; the cursor ends at (16, 1).
void ShowFunctionKeyMenu(Screen& s) {
  static const PlacedLine kLines[] = {
      {7, 20, " ---------- FUNCTION KEY MENU ---------- "},
      {10, 26, "1. View Function keys"},
      {12, 26, "2. Change keys"},
      {14, 26, "3. RETURN to return to com mode"},
  };
  s.ClearScreen();
  PrintPlacedLines(s, kLines);
  s.LineEnd();
}

// Asks for the choice until it is 1, 2 or 3, and leaves it in `keyText`.
void AskChoice(Console& con, std::string& keyText) {
  for (;;) {
    con.screen.PrintText("                CHOICE:", PrintEnd::kNone);
    keyText = InputLine(con, "");
    if (keyText == "1" || keyText == "2" || keyText == "3") return;
  }
}

// Tells the operator that there is no such key, and waits until it is read.
void RefuseKeyNumber(Console& con) {
  ShowKeyboardLineMessage(con.screen, "Function key 1 to 10 only - HIT any KEY to continue");
  con.WaitKey();
}

}  // namespace

void FunctionKeyMenu(Console& con, std::string& keyText) {
  for (;;) {
    ShowFunctionKeyMenu(con.screen);
    AskChoice(con, keyText);
    if (keyText == "1")
      ViewFunctionKeys(con);
    else if (keyText == "2")
      ChangeFunctionKey(con);
    else
      break;
  }
  keyText.clear();
  ClearBottomLine(con.screen);
  ShowComModePrompt(con.screen);
}

void ViewFunctionKeys(Console& con) {
  Screen& s = con.screen;
  s.ClearScreen();
  ClearBottomLine(s);
  con.ListFunctionKeys();
  NewLineClearKeyboardLine(s);
  s.PrintText("HIT any KEY to continue");
  con.WaitKey();
}

void ChangeFunctionKey(Console& con) {
  Screen& s = con.screen;
  s.ClearScreen();
  s.SetCursor(15, 1);
  s.PrintText("To exit NO change hit return");
  s.LineEnd();
  double number = InputNumber(con, "ENTER: Function key # ");
  if (number == 0) return;
  double key = RoundHalfEven(number);
  if (!(key >= 1 && key <= Keyboard::kFunctionKeys)) {
    RefuseKeyNumber(con);
    return;
  }
  std::string text = InputLine(con, "ENTER: Function key string: ");
  if (text.empty()) return;
  con.keyboard.SetFunctionKey(static_cast<int>(key), text);
}

}  // namespace dorvale
