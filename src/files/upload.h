// Uploading a file over the link (menu 8, Alt-U), as text in converse mode
// or, in transparent mode, as binary ending with the disconnect text and
// the escape. The file is read a byte at a time and sent in chunks that end
// at each line feed or after 128 bytes; between the steps the receive path
// runs, so what arrives meanwhile is shown and dispatched, and any key
// offers to end the upload.
//
// A write to the TNC that fails (Clear To Send does not come, the device
// has gone) or a file that cannot be read stops the upload: the TNC is
// reset as after a normal finish as far as the port still works, and the
// operator is told how many bytes really went out, and why it stopped.
#pragma once

#include <string>

#include "link/line_receiver.h"
#include "state/station.h"

namespace dorvale {

inline constexpr int kUploadChannel = 3;
// A chunk is sent once it holds more than this many bytes.
inline constexpr std::size_t kUploadChunkLimit = 127;

// Sends a file to the TNC as text or in transparent mode; returns with the
// serial port closed, and false when a failure stopped the upload.
bool UploadFile(Station& s, LineReceiver& dispatcher);
// Shows the chunk (a "u" for a binary upload) and writes it to the TNC
// unchanged, then empties it.
void SendUploadChunk(Station& s, std::string& chunk);
// Asks whether to end the upload; the answer is left in keyPending, "y"
// turned into "Y".
void AskEndUpload(Station& s);

}  // namespace dorvale
