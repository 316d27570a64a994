#include "shell/main_menu.h"

#include <unistd.h>

#include "base/basic_number.h"
#include "base/errors.h"
#include "console/line_input.h"
#include "console/screen_routines.h"
#include "files/capture_close.h"
#include "files/file_utilities.h"
#include "link/serial_port.h"
#include "link/tnc_routines.h"
#include "session/comms_loop.h"
#include "session/dispatcher.h"
#include "shell/data_file.h"
#include "shell/options.h"
#include "state/pauses.h"

namespace dorvale {

void StartStation(Station& s, const std::string& port) {
  Screen& screen = s.screen();
  screen.ClearScreen();
  screen.SetKeyDisplay(false);
  screen.SetCursor(std::nullopt, std::nullopt, true, 7);
  LoadStationConfig(s);
  // The command line's port stands for the data file's item 4 this run,
  // where the TNC initialisation copies it from too.
  if (!port.empty()) s.config.portSpec = s.config.portSpecAlt = port;
  screen.ClearScreen();
  // Logged on the cleared screen, so that a log that cannot be written is
  // said at the top, clear of the banner and the menu.
  std::string directory = ".";
  try {
    directory = s.con.files.fs().CurrentDirectory();
  } catch (const BasicError&) {
  }
  s.con.Log(std::string(kVersionText) + " started in " + directory + " (pid " + std::to_string(::getpid()) +
            "), port " + s.config.portSpec + (port.empty() ? "" : " (--port)"));
  screen.SetCursor(7, 28);
  screen.PrintText("N0CALL  DORVALE6");
  MainMenu(s, true);
}

void MainMenu(Station& s, bool firstTime) {
  Screen& screen = s.screen();
  SessionState& st = s.session;
  for (;;) {
    if (!firstTime) {
      st.initTries = 0;
      screen.ClearScreen();
      ClearKeyboardLineAndScroll(screen);
    }
    firstTime = false;
    ShowMainMenu(s);
    do {
      screen.PrintText("            CHOICE ", PrintEnd::kNone);
      st.keyText = InputLine(s.con, "");
    } while (st.keyText.empty());
    st.menuChoice = static_cast<float>(NumberValue(st.keyText));
    if (st.menuChoice == 0) ExitProgram(s);
    st.messageShown = false;
    RunMenuChoice(s, RoundHalfEven(st.menuChoice));
    if (st.messageShown) KeepMessageInSight(s);
    PauseMedium(s);
  }
}

void ShowMainMenu(Station& s) {
  const std::string title = s.config.stationCall + " MAILBOX";
  const PlacedLine lines[] = {
      {9, 31, title},
      {12, 13, "----------------------  MENU  ----------------------"},
      {14, 14, "1.      Initialize TNC         6. Type File to disk"},
      {16, 14, "2.      Wait For Mail          7. View File"},
      {18, 14, "3.      Terminal Mode          8. Upload File "},
      {20, 14, "4.      Log File on            9. Display Files"},
      {22, 14, "5.      Log File off           0. Exit "},
  };
  Screen& screen = s.screen();
  PrintPlacedLines(screen, lines);
  screen.LineEnd();
  screen.LineEnd();
  ClearBottomLine(screen);
}

void RunMenuChoice(Station& s, double rounded) {
  Dispatcher dispatcher;
  switch (rounded >= 1 && rounded <= 9 ? static_cast<int>(rounded) : 0) {
    case 1: InitializeTnc(s, CloseCaptureFile); break;
    case 2: EnterWaitForMail(s); break;
    case 3: EnterTerminalMode(s); break;
    case 4: LogFileOn(s, dispatcher); break;
    case 5: CloseCaptureFile(s); break;
    case 6: TypeToDisk(s); break;
    case 7: ViewFile(s); break;
    case 8: UploadFile(s, dispatcher); break;
    case 9: DisplayFiles(s); break;
    default: break;  // 10 to 255 are no entries; other numbers are no answers
  }
}

void KeepMessageInSight(Station& s) {
  Screen& screen = s.screen();
  // One on the keyboard line goes up to the bottom line, colours and all.
  if (std::string shown = screen.RowText(Screen::kKeyboardLine); !shown.empty()) {
    bool reverse = screen.At(Screen::kKeyboardLine, 1).bg != 0;
    if (screen.RawRow() == Screen::kKeyboardLine || screen.CursorColumn() != 1) screen.LineEnd();
    if (reverse) ReverseVideo(screen);
    screen.PrintText(shown, PrintEnd::kNone);
    NormalVideo(screen);
  }
  NewLineClearKeyboardLine(screen);
  screen.PrintText("HIT any KEY to continue");
  // Keys typed while the entry ran must not answer before it is read.
  s.con.keyboard.DiscardTypeahead();
  s.con.WaitKey();
  s.session.messageShown = false;
}

void ExitProgram(Station& s) {
  NewLineClearKeyboardLine(s.screen());
  s.screen().SetCursor(Screen::kBottomLine, 1);
  s.con.files.CloseAll();
  s.port.Close();
  throw ProgramExit{0};
}

}  // namespace dorvale
