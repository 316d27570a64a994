// Bytes sent over a Direwolf pair by a bare AGW client: the ceiling any
// program on the pair can reach, since nothing but AGW frames goes in.
//
// On A a client registers the receiving call; on B another registers the
// sending call, connects, and hands the server the bytes as data frames of
// at most 128 bytes (PACLEN), so that Direwolf sends them as fast as its
// windows allow. A collects the data frames until every byte came, and the
// bytes must be the ones sent. B then disconnects.
#pragma once

#include <string>

#include "support/direwolf_pair.h"

namespace bench {

struct AgwTransfer {
  double connectSeconds = 0;  // from B's connect frame to B's connect report
  double bytesPerSecond = 0;  // the bytes over the time from that report to the last byte on A
};

// Sends `bytes` from `from` on B to `to` on A; throws when the link is not
// made, a byte is lost or altered, or nothing comes for `quietSeconds`.
// With `held` at 0 every frame goes to the server at once; otherwise at
// most `held` frames wait in it unacknowledged (asked with 'Y') and the
// rest wait here. Direwolf sends windows of up to 32 frames, half a minute
// on the air at 1200 bit/s, so a window lost and sent again is a minute or
// more of quiet.
AgwTransfer BareAgwTransfer(const dorvale::testing::DirewolfPair& pair, const std::string& bytes,
                            std::size_t held = 0, const std::string& from = "W1AW",
                            const std::string& to = "N0CALL", double quietSeconds = 180);

}  // namespace bench
