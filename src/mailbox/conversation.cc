#include "mailbox/conversation.h"

namespace dorvale {

// The mailbox conversation is not built yet: its lines are dropped.
void HandleStatusLine(Station&) {}

void HandleConversationLine(Station&) {}

}  // namespace dorvale
