// The two openings differ only in their prompts, default names, notices
// and the flags they leave (a download keeps mailWaitMode and localOpen at
// 1). A file that cannot be created leaves mailSessionOpen 0: the mailbox
// has said why, and the opening then leaves every flag at rest instead of
// announcing a file that does not exist.
#include "files/capture.h"

#include "console/line_input.h"
#include "console/screen_routines.h"
#include "files/capture_close.h"
#include "link/serial_port.h"
#include "link/tnc_routines.h"
#include "mailbox/mail_file.h"

namespace dorvale {
namespace {

// Closes the serial port and opens it again, as the TNC's link expects of
// these openings. A port that cannot be opened costs the capture nothing:
// whoever needs the port next reports it.
void ReopenPort(Station& s) {
  s.port.Close();
  try {
    OpenSerialPort(s);
  } catch (const PortError&) {
    s.port.Close();
  }
}

// Reads the capture's name into captureName; "q" counts as "Q".
void AskCaptureName(Station& s, std::string_view prompt) {
  std::string& name = s.session.captureName;
  name = InputLine(s.con, prompt);
  if (name == "q") name = "Q";
}

// Ends a cancelled or failed opening with every flag at rest and no notice.
void GiveUpCapture(Station& s) {
  s.session.captureName.clear();
  CloseCaptureFile(s);
}

// Opens the capture file under the answered name (`defaultName` for an
// empty answer) through the dispatcher with the "/O " line; false, with
// every flag at rest, when the mailbox could not create it.
bool OpenCaptureFile(Station& s, LineReceiver& dispatcher, const char* defaultName) {
  SessionState& st = s.session;
  if (st.captureName.empty()) st.captureName = defaultName;
  st.rxLine = "/O " + st.captureName;
  dispatcher.DispatchReceivedLine(s);
  if (InMailSession(st)) return true;
  GiveUpCapture(s);
  return false;
}

}  // namespace

void LogFileOn(Station& s, LineReceiver& dispatcher) {
  SessionState& st = s.session;
  Screen& screen = s.screen();
  ReopenPort(s);
  CloseCaptureFile(s);
  st.mailWaitMode = st.localOpen = st.logActive = 1;
  NewLineClearKeyboardLine(screen);
  AskCaptureName(s, "Enter log File Name OR Q to return to com mode: ");
  if (st.captureName == "Q") {
    GiveUpCapture(s);
    NewLineClearBottomLine(screen);
    screen.LineEnd();
  } else if (OpenCaptureFile(s, dispatcher, "PACKETLG")) {
    NewLineClearKeyboardLine(screen);
    screen.PrintText(ShortCaptureName(st.captureName) + "." + st.fileExt + " open");
  }
  s.port.Close();
  st.localOpen = st.mailWaitMode = 0;
}

void OpenDownloadFile(Station& s, LineReceiver& dispatcher) {
  SessionState& st = s.session;
  Screen& screen = s.screen();
  ReopenPort(s);
  CloseCaptureFile(s);
  st.mailWaitMode = 1;
  NewLineClearKeyboardLine(screen);
  ReverseVideo(screen);
  screen.PrintText("Enter file name OR Q to quit and retrun to com mode:", PrintEnd::kNone);
  NormalVideo(screen);
  AskCaptureName(s, " ");
  if (st.captureName == "Q") {
    GiveUpCapture(s);
    NewLineClearKeyboardLine(screen);
    screen.LineEnd();
  } else {
    st.localOpen = 1;
    if (OpenCaptureFile(s, dispatcher, "DOWNLOAD")) {
      NewLineClearKeyboardLine(screen);
      screen.PrintText("Download file  " + st.connectedCall + "." + st.fileExt + "  open");
    }
  }
  s.port.Close();
}

}  // namespace dorvale
