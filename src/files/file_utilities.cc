#include "files/file_utilities.h"

#include "console/screen_routines.h"
#include "link/serial_port.h"

namespace dorvale {

// These utilities are still to come; until then each keeps only the promise
// its callers rely on (the serial port closed, keyText empty, the prompt).

void LogFileOn(Station& s, LineReceiver&) { s.port.Close(); }

void OpenDownloadFile(Station& s, LineReceiver&) { s.port.Close(); }

void UploadFile(Station& s, LineReceiver&) { s.port.Close(); }

void FunctionKeyMenu(Station& s) {
  s.session.keyText.clear();
  ClearBottomLine(s.screen());
  ShowComModePrompt(s.screen());
}

}  // namespace dorvale
