// The mailbox's side of the dispatcher: status lines seen while waiting for
// mail, and the lines of an open conversation or capture.
#pragma once

#include "state/station.h"

namespace dorvale {

// Acts on a status line or a "/O " line seen while waiting for mail.
void HandleStatusLine(Station& s);
// Acts on a line that arrives while a conversation or capture is open.
void HandleConversationLine(Station& s);

}  // namespace dorvale
