// The operator's command shell, run from the communications loop (Alt-D).
#pragma once

#include "state/station.h"

namespace dorvale {

// Hands the terminal to the command shell until the operator leaves it,
// then shows the status line of the mode the loop is in. A shell that
// cannot be started is reported and the loop goes on.
void DosShell(Station& s);

}  // namespace dorvale
