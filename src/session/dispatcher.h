// The single entry for every line, received or made up. While a
// conversation or capture is open the line goes to the mailbox; in Wait For
// Mail mode to monitoring, which passes status lines on and scans the rest
// for a beacon announcing mail for the owner; otherwise to plain display.
// While a caller who has had the receipt stays linked, its lines are only
// shown.
#pragma once

#include <cstdint>
#include <string>

#include "link/line_receiver.h"
#include "state/station.h"

namespace dorvale {

class Dispatcher : public LineReceiver {
 public:
  void DispatchReceivedLine(Station& s) override;
};

// Shows rxLine as received (a final line feed left out).
void ShowPlainLine(Station& s);
// Handles rxLine in Wait For Mail mode with no conversation open.
void MonitorLine(Station& s);
// Shows a line that comes while a caller told to disconnect is still
// linked, and acts on nothing in it: the TNC carries one link at a time, so
// a connect report or a beacon naming the owner that comes meanwhile may be
// the caller's own text. The TNC's report of the link's end ends this.
void LingeringCallerLine(Station& s);
// Returns the number of the beacon prefix whose alert rxLine raises, or 0.
int AlertScan(const Station& s);
// Shows the mail-waiting alert for prefix k and records it.
void RaiseMailAlert(Station& s, int k);
// Writes the alert file for prefix k and marks the prefix as having fired.
void RecordMailAlert(Station& s, int k);
// Tells the operator's hook that the alert of beacon prefix `prefix` was
// recorded in `file`, of `bytes` bytes.
void AlertRecorded(Station& s, const std::string& file, const std::string& prefix, std::int64_t bytes);

}  // namespace dorvale
