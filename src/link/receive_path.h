// The receive path: characters from the TNC, taken one at a time from the
// serial port's buffer, become lines in rxLine. A line is handed on at its
// line feed, at its 128th character, or when a key is pressed while
// characters are still waiting (the key is left in keyPending). The
// keyboard is looked at before every character; that costs no system call
// (the look at the terminal itself happens at most once a millisecond), so
// a flood is taken at the port's speed and a key still interrupts it at
// once. While the operator types a line, received text is shown on the
// bottom line and held; when the edit ends it is handed on, cut into lines
// as it would have been had it arrived then.
#pragma once

#include "link/line_receiver.h"
#include "state/station.h"

namespace dorvale {

inline constexpr std::size_t kLineBound = 127;
// The most the line editor holds; beyond it what arrives waits in the port
// until the edit ends.
inline constexpr std::size_t kEditorHoldLimit = 65536;

// Takes every waiting character into rxLine, handing on finished lines.
void ReceivePoll(Station& s, LineReceiver& out);
// Takes at most one waiting character into the editor-time buffers.
void EditorReceivePoll(Station& s);
// Hands what arrived while the operator typed to `out`, as ReceivePoll
// would have; a line that the editor has already shown whole is not shown
// again. What follows the last cut stays in rxLine.
void HandOnEditorText(Station& s, LineReceiver& out);
// Shows what arrived while the operator typed, then returns to the line.
void ShowEditorReceivedText(Station& s);

}  // namespace dorvale
