#include "link/tnc_routines.h"

#include "base/basic_number.h"
#include "console/screen_routines.h"
#include "link/serial_port.h"
#include "state/pauses.h"

namespace dorvale {

void EnterCommandMode(Station& s) { s.port.WriteLine(s.config.commandChar); }

void SendDisconnect(Station& s) {
  s.port.WriteLine(s.config.cmdDisconnect);
  PauseShort(s);
}

void SendConverse(Station& s) {
  s.port.WriteLine(s.config.cmdConverse);
  PauseShort(s);
}

void LeaveTransparentMode(Station& s) {
  // Until the escape is through, a port that fails leaves it owed.
  s.session.escapeOwed = 1;
  // The quiet time counts from when the last data byte has left the port,
  // not from when it was handed to a queue that a slow line still empties.
  s.port.WaitUntilSent();
  PauseIdle(s);
  PauseIdle(s);
  for (int i = 0; i < 3; ++i) {
    s.port.Write(s.config.commandChar);
    PauseShort(s);
  }
  PauseIdle(s);
  s.session.escapeOwed = 0;
}

namespace {

// Sends the initialisation list: the first command three times without a
// line end (the TNC's autobaud), then the others with line ends, pausing
// between them but not after the last.
void SendInitCommands(Station& s) {
  const StationConfig& c = s.config;
  SessionState& st = s.session;
  st.initTries = 1;
  do {
    s.port.Write(c.initCommands.Get(1));
    PauseMedium(s);
    ++st.initTries;
  } while (st.initTries < 4);
  PauseMedium(s);
  // A list shorter than two commands sends what it holds and no more.
  for (int i = 2; i <= c.initCommands.Upper(); ++i) {
    s.port.WriteLine(c.initCommands.Get(i));
    if (i >= c.initCount || i == c.initCommands.Upper()) break;
    PauseMedium(s);
  }
  s.port.WriteLine(c.cmdRestart);
}

}  // namespace

void InitializeTnc(Station& s, CaptureCloser endCapture) {
  Screen& screen = s.screen();
  screen.ClearScreen();
  screen.SetCursor(1, 25);
  screen.PrintText("ATTEMPTING TO INITIALIZE TNC");
  try {
    OpenSerialPort(s);
    SendInitCommands(s);
    s.con.Log("TNC initialised");
  } catch (const BasicError& error) {
    s.port.Close();
    ReportPortFailure(s, error);
  }
  s.config.portSpec = s.config.portSpecAlt;
  s.port.Close();
  screen.ClearScreen();
  // A capture or a caller's mail file is ended as Alt-K ends it, so that
  // nothing later is written to a channel closed behind the mailbox's
  // back. A capture's notice says it was closed unasked: the menu keeps it
  // in sight until a key.
  SessionState& st = s.session;
  if (endCapture && (InMailSession(st) || !st.captureName.empty())) {
    if (!st.captureName.empty()) st.messageShown = true;
    endCapture(s);
  }
  s.con.files.CloseAll();
}

namespace {

// Brings back a TNC that a failed port left in transparent mode, or held by
// the stop character of an upload, before anything else reaches it. After a
// stall the bytes it held up may still be on their way: the first command
// character waits until the port takes bytes again and goes out behind
// them, as data, so that the escape's quiet time starts after them.
void SettleOwedModes(Station& s) {
  SessionState& st = s.session;
  if (st.escapeOwed == 1) {
    s.port.Write(s.config.commandChar);
    LeaveTransparentMode(s);
  }
  if (st.startCharOwed == 1) {
    EnterCommandMode(s);
    s.port.WriteLine(s.config.xonChar);
    st.startCharOwed = 0;
  }
}

}  // namespace

void OpenSerialPort(Station& s) {
  s.port.Open(s.config.portSpec);
  SettleOwedModes(s);
}

std::string PortFailureText(const BasicError& error) { return std::string("Serial port: ") + error.what(); }

void ReportPortFailure(Station& s, const BasicError& error) {
  const std::string tail = "  (hit any key)";
  std::string text = s.con.Reported(PortFailureText(error), Screen::kCols - 1 - tail.size());
  ShowKeyboardLineMessage(s.screen(), text + tail);
  // Keys typed while the port hung (a paste, an Alt-Q) must not answer the
  // message before the operator has seen it.
  s.con.keyboard.DiscardTypeahead();
  s.con.WaitKey();
  NewLineClearKeyboardLine(s.screen());
}

}  // namespace dorvale
