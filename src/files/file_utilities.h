// The file utilities the communications loop and the main menu reach with
// Alt keys and menu choices.
#pragma once

#include "console/function_key_menu.h"
#include "files/capture.h"
#include "files/display_files.h"
#include "files/dos_shell.h"
#include "files/type_to_disk.h"
#include "files/upload.h"
#include "files/view_file.h"
#include "state/station.h"

namespace dorvale {

// Runs the function-key menu on the station's keyboard and keyText.
inline void FunctionKeyMenu(Station& s) { FunctionKeyMenu(s.con, s.session.keyText); }

}  // namespace dorvale
