// The busy pauses. Each stands for a counted loop of n passes; here a pass
// is a timed sleep of 100 microseconds, so a count maps to a fixed time that
// the data file's speed factor scales. Counts are rounded (halves to even);
// below 1 there is no pause. The old loop counter was a 16-bit integer that
// could not pass 32766, so larger counts are held at 32766 passes (3.2766 s).
// The serial port keeps draining while a pause sleeps.
#pragma once

#include "base/clock.h"
#include "state/station.h"

namespace dorvale {

inline constexpr MonoTime kPausePass{100};
inline constexpr double kMaxPausePasses = 32766;

// Sleeps for `count` busy-pause passes.
void BusyPause(Console& con, double count);

void PauseShort(Station& s);
void PauseMedium(Station& s);
void PauseLong(Station& s);
void PauseIdle(Station& s);

}  // namespace dorvale
