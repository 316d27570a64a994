// The file is read a byte at a time into a display chunk, printed at each
// line feed (which is dropped: the carriage return before it ends the
// screen line), whenever it holds more than 127 characters, and at the end.
// A byte 26 ends the file. The keyboard is looked at before every byte.
#include "files/view_file.h"

#include "base/errors.h"
#include "base/scope_guard.h"
#include "console/line_input.h"
#include "console/screen_routines.h"
#include "files/capture_close.h"
#include "files/file_notices.h"

namespace dorvale {
namespace {

constexpr char kCtrlS = 19;
constexpr std::size_t kChunkLimit = 127;

// How one attempt at viewing ended.
enum class Viewed { kAgain, kNoName, kDone };

// Prints the display chunk with no line end and empties it.
void FlushViewChunk(Screen& screen, std::string& chunk) {
  screen.PrintText(chunk, PrintEnd::kNone);
  chunk.clear();
}

// Asks whether to end the display; the answer is left in keyPending,
// "y" turned into "Y".
void AskEndView(Station& s) {
  s.session.keyPending = InputLine(s.con, "interrupted - END ? (y/n) ");
  if (s.session.keyPending == "y") s.session.keyPending = "Y";
}

// Shows the file open on channel 2 until its end or the operator's "Y".
void ShowFile(Station& s) {
  FileChannels& files = s.con.files;
  SessionState& st = s.session;
  std::string chunk;
  while (!files.AtEndOfFile(kCaptureChannel)) {
    st.keyPending = s.con.keyboard.ReadKey();
    if (st.keyPending == std::string(1, kCtrlS)) {
      s.con.WaitKey();
    } else if (!st.keyPending.empty()) {
      AskEndView(s);
      if (st.keyPending == "Y") return;
    }
    char c = files.ReadChars(kCaptureChannel, 1)[0];
    if (c == '\n')
      FlushViewChunk(s.screen(), chunk);
    else
      chunk += c;
    if (chunk.size() > kChunkLimit) FlushViewChunk(s.screen(), chunk);
  }
  FlushViewChunk(s.screen(), chunk);
}

// Asks for a name and shows that file once.
Viewed ViewOnce(Station& s) {
  Screen& screen = s.screen();
  CloseCaptureFile(s);
  NewLineClearBottomLine(screen);
  screen.LineEnd();
  screen.PrintText("ENTER name of file to VIEW");
  NewLineClearKeyboardLine(screen);
  screen.LineEnd();
  std::string name = InputLine(s.con, "");
  if (name.empty()) return Viewed::kNoName;
  try {
    s.con.files.Open(name, kCaptureChannel, FileMode::kInput);
    screen.LineEnd();
    screen.LineEnd();
    ShowFile(s);
  } catch (const BasicError& e) {
    s.con.Log("view of " + name + ": " + e.what());
    if (e.number() == kFileNotFound)
      ShowFileNotice(screen, "File Not On Disk");
    else
      ShowFileErrorNumber(screen, e.number());
    return Viewed::kAgain;
  }
  return Viewed::kDone;
}

}  // namespace

void ViewFile(Station& s) {
  Viewed viewed;
  {
    ScopeGuard closeViewed([&s] { s.con.files.Close(kCaptureChannel); });
    while ((viewed = ViewOnce(s)) == Viewed::kAgain) {
    }
  }
  if (viewed == Viewed::kDone && s.session.keyPending != "Y") {
    NewLineClearKeyboardLine(s.screen());
    s.screen().PrintText("HIT any KEY to continue");
    s.con.WaitKey();
  }
  s.session.keyPending.clear();
  NewLineClearBottomLine(s.screen());
}

}  // namespace dorvale
