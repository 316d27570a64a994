// The communications loop: what runs while the station is on line.
//
// Each pass polls the receive path, watches for the TNC's "cmd:" prompt,
// counts idle passes (blanking the screen, and ending a mail session whose
// caller went silent) and takes at most one key. A key starts an Alt-key
// command or a line that the operator edits on the keyboard line; a
// finished line goes to the TNC and then to the dispatcher, as if received.
// A pass in which nothing arrives sleeps out one tick on the port and the
// keyboard.
#pragma once

#include "base/clock.h"
#include "state/station.h"

namespace dorvale {

// How long a quiet pass of the loop lasts.
inline constexpr MonoTime kLoopTick{10000};
// The single-precision 0.9 that scales the idle count on entering Wait For
// Mail, widened to a double as it always was.
inline constexpr double kWaitForMailIdleStart = static_cast<double>(0.9f);

// Menu choice 2: the unattended mailbox.
void EnterWaitForMail(Station& s);
// Menu choice 3: the operator's terminal.
void EnterTerminalMode(Station& s);
// Runs the loop until Alt-Q, or until the serial port fails.
void RunCommsLoop(Station& s);

}  // namespace dorvale
