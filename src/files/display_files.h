// Listing a drive's directory (menu 9, Alt-F).
#pragma once

#include "state/station.h"

namespace dorvale {

// Asks for a drive and lists its current directory; C (or nothing) is the
// station directory, any other drive is not ready.
void DisplayFiles(Station& s);

}  // namespace dorvale
