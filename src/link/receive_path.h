// The receive path: characters from the TNC, taken one at a time from the
// serial port's buffer, become lines in rxLine. A line is handed on at its
// line feed, at its 128th character, or when a key is pressed while
// characters are still waiting (the key is left in keyPending). The
// keyboard is looked at before every character; that costs no system call
// (the look at the terminal itself happens at most once a millisecond), so
// a flood is taken at the port's speed and a key still interrupts it at
// once. While the operator types a line, received text is only shown on
// the bottom line.
#pragma once

#include "link/line_receiver.h"
#include "state/station.h"

namespace dorvale {

inline constexpr std::size_t kLineBound = 127;

// Takes every waiting character into rxLine, handing on finished lines.
void ReceivePoll(Station& s, LineReceiver& out);
// Takes at most one waiting character into the editor-time buffer.
void EditorReceivePoll(Station& s);
// Shows what arrived while the operator typed, then returns to the line.
void ShowEditorReceivedText(Station& s);

}  // namespace dorvale
