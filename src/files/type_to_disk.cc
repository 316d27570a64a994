// Type to disk keeps its own line editing: keys echo at the cursor wherever
// it is, Backspace takes back the last one, Enter stores the line with
// CR LF. Every handled failure starts over from the name question, which
// closes the file first, so the lines already stored stay on the disk (a
// full disk leaves the file as far as it got).
#include "files/type_to_disk.h"

#include "base/errors.h"
#include "base/scope_guard.h"
#include "console/line_input.h"
#include "console/screen_routines.h"
#include "files/capture_close.h"
#include "files/file_notices.h"

namespace dorvale {
namespace {

constexpr char kBackspace = 8;
constexpr char kEnter = 13;

// Tells whether a stored line ends the typing: only "/EX" and "/ex" do.
bool EndsTyping(const std::string& line) { return line.rfind("/EX", 0) == 0 || line.rfind("/ex", 0) == 0; }

// Asks for the file's name; empty when the operator wants none.
std::string AskName(Station& s) {
  Screen& screen = s.screen();
  screen.LineEnd();
  screen.LineEnd();
  NewLineClearBottomLine(screen);
  screen.PrintText("ENTER name of file to TYPE to disk");
  NewLineClearKeyboardLine(screen);
  screen.LineEnd();
  return InputLine(s.con, "");
}

// Tells whether a file of that name exists, by renaming it to itself.
bool NameTaken(FileChannels& files, const std::string& name) {
  try {
    files.RenameFile(name, name);
  } catch (const BasicError& e) {
    if (e.number() == kFileAlreadyExists) return true;
    if (e.number() == kFileNotFound) return false;
    throw;
  }
  return true;  // a name that renames to itself cannot be free
}

// Creates the file on channel 2 and says how to end it.
void CreateTypedFile(Station& s, const std::string& name) {
  s.con.files.Open(name, kCaptureChannel, FileMode::kOutput);
  Screen& screen = s.screen();
  screen.LineEnd();
  screen.PrintText(name + " OPEN, end with  /EX  on a line by itself");
  screen.LineEnd();
}

// Reads one line into keyText, echoing it, until Enter.
void ReadTypedLine(Station& s) {
  SessionState& st = s.session;
  Screen& screen = s.screen();
  st.keyText.clear();
  for (;;) {
    st.keyChar = s.con.WaitKey();
    // An extended key (an arrow, an Alt key) has no character to store.
    if (st.keyChar.size() != 1) continue;
    char c = st.keyChar[0];
    if (c == kEnter) {
      screen.LineEnd();
      return;
    }
    if (c == kBackspace) {
      if (st.keyText.empty()) continue;
      EraseLeftOfCursor(screen);
      st.keyText.pop_back();
      continue;
    }
    screen.PrintText(st.keyChar, PrintEnd::kNone);
    st.keyText += c;
  }
}

// Shows an unexpected failure; the caller then starts over.
void ReportFailure(Station& s, const BasicError& e) {
  s.con.Log(std::string("type to disk: ") + e.what());
  ShowFileErrorNumber(s.screen(), e.number());
  s.session.keyText.clear();
}

// Stores typed lines until the ending one; false when they are all stored,
// true when a failure means starting over. Error 5 only drops the line.
bool TypeLines(Station& s) {
  for (;;) {
    try {
      ReadTypedLine(s);
      s.con.files.PrintText(kCaptureChannel, s.session.keyText);
      if (EndsTyping(s.session.keyText)) return false;
    } catch (const BasicError& e) {
      if (e.number() == kIllegalFunctionCall) continue;
      ReportFailure(s, e);
      return true;
    }
  }
}

// Runs the question, the existence test and the typing once; true when a
// handled failure means starting over.
bool TypeFileOnce(Station& s) {
  CloseCaptureFile(s);
  std::string name = AskName(s);
  if (name.empty()) return false;
  try {
    if (NameTaken(s.con.files, name)) {
      s.con.Log("type to disk: " + name + " exists");
      ShowFileNotice(s.screen(), name + " Exists, enter NEW Name");
      return true;
    }
    CreateTypedFile(s, name);
  } catch (const BasicError& e) {
    // After error 5 the typing goes on with no file open; storing the
    // first line then fails and starts over.
    if (e.number() != kIllegalFunctionCall) {
      ReportFailure(s, e);
      return true;
    }
  }
  return TypeLines(s);
}

}  // namespace

void TypeToDisk(Station& s) {
  {
    ScopeGuard closeTyped([&s] { s.con.files.Close(kCaptureChannel); });
    while (TypeFileOnce(s)) {
    }
  }
  NewLineClearBottomLine(s.screen());
}

}  // namespace dorvale
