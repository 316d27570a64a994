// The serial port stays open while the shell runs: what the TNC sends
// meanwhile waits in the port's buffer for the loop's next pass.
#include "files/dos_shell.h"

#include <optional>

#include "base/errors.h"
#include "console/screen_routines.h"

namespace dorvale {
namespace {

// Runs the shell; returns the error that kept it from running, if any.
std::optional<BasicError> RunShell(Console& con) {
  try {
    con.RunCommandShell();
  } catch (const BasicError& e) {
    return e;
  }
  return std::nullopt;
}

// Says why the shell did not run, in reverse video, and ends the line.
void ShowShellFailure(Screen& screen, const BasicError& e) {
  std::string text =
      "Shell not started: error " + std::to_string(e.number()) + " " + ErrorMessage(e.number());
  if (!e.detail().empty()) text += " (" + e.detail() + ")";
  ReverseVideo(screen);
  screen.PrintText(text, PrintEnd::kNone);
  NormalVideo(screen);
  screen.LineEnd();
}

}  // namespace

void DosShell(Station& s) {
  Screen& screen = s.screen();
  screen.ClearScreen();
  screen.SetCursor(16, 13);
  ReverseVideo(screen);
  screen.PrintText("Type exit to return from DOS");
  NormalVideo(screen);
  std::optional<BasicError> failure = RunShell(s.con);
  screen.ClearScreen();
  ClearBottomLine(screen);
  if (failure) ShowShellFailure(screen, *failure);
  if (WaitingForMail(s.session)) {
    NewLineClearKeyboardLine(screen);
    screen.PrintText(s.config.mailStatusHead + s.config.ownerCall + s.config.mailStatusTail);
  } else {
    ShowComModePrompt(screen);
  }
  s.session.keyText.clear();
}

}  // namespace dorvale
