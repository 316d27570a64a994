// Typing a new text file from the keyboard (menu 6, Alt-T).
#pragma once

#include "state/station.h"

namespace dorvale {

// Asks for the name of a file that does not exist yet and stores each line
// the operator types, up to and including one that begins "/EX" or "/ex".
void TypeToDisk(Station& s);

}  // namespace dorvale
