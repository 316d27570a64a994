// Ending whatever channel 2 holds (a capture, a caller's mail file) with
// the session flags put back to rest, and the Wait For Mail status screen.
#pragma once

#include "state/station.h"

namespace dorvale {

inline constexpr int kCaptureChannel = 2;

// Closes channel 2 and resets the session flags, with a notice for a
// capture the operator opened.
void CloseCaptureFile(Station& s);
// Shows the Mail Mode status line and the watched beacon prefixes.
void ShowMonitoringScreen(Station& s);

}  // namespace dorvale
