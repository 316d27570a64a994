// The names of the station's own files in its directory: the data file,
// the event log and the hook's log, each with its old generation. A log's
// name belongs to the interface of the service that writes it, since the
// console's own messages name the log too; the whole list is here.
#pragma once

#include "console/event_log.h"
#include "console/mail_hook.h"

namespace dorvale {

inline constexpr const char* kDataFileName = "DORV6.DAT";

// The station's files that have fixed names. The logs' are those they are
// written under when enabled.
inline constexpr const char* kOwnFileNames[] = {kDataFileName, kEventLogName, kEventLogOldName, kHookLogName,
                                                kHookLogOldName};

}  // namespace dorvale
