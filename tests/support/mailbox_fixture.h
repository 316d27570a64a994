// A station waiting for mail on test doubles, with lines handed to the
// dispatcher as the receive path would hand them, and the bytes the mailbox
// writes to the TNC read back.
#pragma once

#include <string>
#include <vector>

#include "session/dispatcher.h"
#include "support/station_fixture.h"

namespace dorvale::testing {

// The greeting a caller receives with the default settings.
inline const std::string kDefaultGreeting =
    "\r\n\r"
    "Ready to receive mail!\r\r\n\r"
    "For ASCII END text with /EX as the last line\r\r\n\r"
    "For binary file send  /B FILENAME.EXT  now!\r\r\n\r";

// The receipt for `file` with the default settings.
inline std::string DefaultReceipt(const std::string& file) {
  return "\r\n\rMAIL RECEIVED AT PK232 FROM " + file + "\r\r\n\rPlease disconnect\r";
}

struct MailboxFixture : StationFixture {
  Dispatcher dispatcher;

  MailboxFixture() {
    UseDefaults();
    station.session.mailWaitMode = 1;
    port.Open(station.config.portSpec);
  }
  // Hands `line` to the dispatcher, as received.
  void Line(const std::string& line) {
    station.session.rxLine = line;
    dispatcher.DispatchReceivedLine(station);
  }
  // Hands each of `lines` to the dispatcher in turn.
  void Lines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) Line(line);
  }
  // A caller connects and is greeted; what was written so far is cleared.
  void Connect(const std::string& call) {
    Line("*** CONNECTED to " + call + "\r\n");
    port.ClearWritten();
  }
  // The TNC reports the caller's link gone, as it does before it can report
  // the next caller.
  void Disconnect() { Line("*** DISCONNECTED\r\n"); }
  // Returns what was written to the TNC since the last call, and clears it.
  std::string Sent() {
    std::string all = port.AllWritten();
    port.ClearWritten();
    return all;
  }
  // Tells whether some row of the screen holds `text`.
  bool OnScreen(const std::string& text) const {
    for (int r = 1; r <= Screen::kRows; ++r)
      if (screen.RowText(r).find(text) != std::string::npos) return true;
    return false;
  }
  // Returns the row that holds `text`, or 0.
  int RowOf(const std::string& text) const {
    for (int r = Screen::kRows; r >= 1; --r)
      if (screen.RowText(r).find(text) != std::string::npos) return r;
    return 0;
  }
};

}  // namespace dorvale::testing
