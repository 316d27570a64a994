// Showing a text file on the screen (menu 7, Alt-V).
#pragma once

#include "state/station.h"

namespace dorvale {

// Asks for a file's name and runs it through the scroll region; Ctrl-S
// holds the display until a key, any other key asks whether to end it.
void ViewFile(Station& s);

}  // namespace dorvale
