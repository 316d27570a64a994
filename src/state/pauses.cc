#include "state/pauses.h"

#include <algorithm>

#include "base/basic_number.h"

namespace dorvale {

void BusyPause(Console& con, double count) {
  double passes = std::min(RoundHalfEven(count), kMaxPausePasses);
  if (!(passes >= 1)) return;
  con.Sleep(kPausePass * static_cast<long>(passes));
}

void PauseShort(Station& s) { BusyPause(s.con, s.config.pauseShort); }
void PauseMedium(Station& s) { BusyPause(s.con, s.config.pauseMedium); }
void PauseLong(Station& s) { BusyPause(s.con, s.config.pauseLong); }
void PauseIdle(Station& s) { BusyPause(s.con, s.config.idleLimit); }

}  // namespace dorvale
