// Log and download capture (menu 4, Alt-L, Alt-O). Both open the capture
// file the same way: a made-up "/O NAME" line handed to the dispatcher,
// which opens a mail conversation without a greeting, so that the mailbox
// names the file and stores every line received and typed, in capitals,
// until the capture is closed.
#pragma once

#include "link/line_receiver.h"
#include "state/station.h"

namespace dorvale {

// Asks for a log name and opens a capture of the link's traffic; returns
// with the serial port closed.
void LogFileOn(Station& s, LineReceiver& dispatcher);
// Asks for a download name and opens a capture; returns with the serial
// port closed.
void OpenDownloadFile(Station& s, LineReceiver& dispatcher);

}  // namespace dorvale
