#include "files/display_files.h"

#include "base/errors.h"
#include "console/line_input.h"
#include "console/screen_routines.h"

namespace dorvale {
namespace {

// Lists the drive the answer's first character names (the current one
// when the answer is empty).
void ListDrive(Station& s, const std::string& answer) {
  std::string listed = answer.empty() ? "" : answer.substr(0, 1) + ":";
  ListDirectory(s.con.files.fs(), s.screen(), listed);
}

// Shows at the cursor what a failed listing means to the operator.
void ShowListingFailure(Screen& screen, int number) {
  const char* text = number == kFileNotFound   ? "No files on disk"
                     : number == kDiskNotReady ? "Drive Not Ready"
                                               : nullptr;
  if (!text) return;
  ReverseVideo(screen);
  screen.PrintText(text, PrintEnd::kNone);
  NormalVideo(screen);
}

}  // namespace

void DisplayFiles(Station& s) {
  Screen& screen = s.screen();
  SessionState& st = s.session;
  ClearKeyboardLine(screen);
  screen.PrintText("Enter Drive: ", PrintEnd::kNone);
  st.keyText = InputLine(s.con, "");
  try {
    ListDrive(s, st.keyText);
    NewLineClearKeyboardLine(screen);
    screen.PrintText("HIT ANY KEY TO CONTINUE");
  } catch (const BasicError& e) {
    ShowListingFailure(screen, e.number());
  }
  s.con.WaitKey();
  st.keyText.clear();
  NewLineClearBottomLine(screen);
  screen.LineEnd();
  screen.LineEnd();
}

}  // namespace dorvale
