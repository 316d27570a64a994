// The file utilities the communications loop and the main menu reach with
// Alt keys and menu choices.
#pragma once

#include "console/function_key_menu.h"
#include "files/display_files.h"
#include "files/dos_shell.h"
#include "files/type_to_disk.h"
#include "files/view_file.h"
#include "link/line_receiver.h"
#include "state/station.h"

namespace dorvale {

// Asks for a log name and opens a capture of the link's traffic; returns
// with the serial port closed.
void LogFileOn(Station& s, LineReceiver& dispatcher);
// Asks for a download name and opens a capture; returns with the serial
// port closed.
void OpenDownloadFile(Station& s, LineReceiver& dispatcher);
// Sends a file to the TNC as text or in transparent mode; returns with the
// serial port closed.
void UploadFile(Station& s, LineReceiver& dispatcher);
// Runs the function-key menu on the station's keyboard and keyText.
inline void FunctionKeyMenu(Station& s) { FunctionKeyMenu(s.con, s.session.keyText); }

}  // namespace dorvale
