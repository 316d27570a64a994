#include "files/file_utilities.h"

#include "link/serial_port.h"

namespace dorvale {

// These utilities are still to come; until then each keeps only the promise
// its callers rely on (the serial port closed).

void LogFileOn(Station& s, LineReceiver&) { s.port.Close(); }

void OpenDownloadFile(Station& s, LineReceiver&) { s.port.Close(); }

void UploadFile(Station& s, LineReceiver&) { s.port.Close(); }

}  // namespace dorvale
