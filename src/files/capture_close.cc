#include "files/capture_close.h"

#include "base/basic_number.h"
#include "console/screen_routines.h"
#include "mailbox/mail_file.h"

namespace dorvale {

void CloseCaptureFile(Station& s) {
  SessionState& st = s.session;
  Screen& screen = s.screen();
  if (!st.captureName.empty()) {
    NewLineClearBottomLine(screen);
    screen.PrintText(s.config.blankLine);
    screen.SetCursor(Screen::kBottomLine, 28);
    ReverseVideo(screen);
    screen.PrintText(ShortCaptureName(st.captureName) + "." + st.fileExt + " closed", PrintEnd::kNone);
    NormalVideo(screen);
    NewLineClearKeyboardLine(screen);
    screen.LineEnd();
  }
  s.con.files.Close(kCaptureChannel);
  st.captureName.clear();
  st.keyText.clear();
  st.localOpen = 0;
  st.logActive = 0;
  st.mailWaitMode = 0;
  st.mailSessionOpen = 0;
  st.idleCount = 0;
}

void ShowMonitoringScreen(Station& s) {
  const StationConfig& c = s.config;
  Screen& screen = s.screen();
  NewLineClearKeyboardLine(screen);
  screen.PrintText(c.mailStatusHead + c.ownerCall + c.mailStatusTail);
  screen.PrintText("");
  screen.PrintText("Monitoring:");
  screen.PrintText("");
  int count = static_cast<int>(RoundHalfEven(c.alertCount));
  for (int i = 1; i <= count; ++i) screen.PrintText(c.alertPrefixes.Get(i));
  screen.PrintText("");
}

}  // namespace dorvale
