#include "support/fuzz_station.h"

#include "support/invariants.h"

namespace dorvale::fuzz {

FuzzStation::FuzzStation() {
  fs.SetCurrentDirectory(kDirectory);
  terminal.onPresent = [this] {
    CheckCursor(screen);
    if (atEveryWait) atEveryWait();
  };
  clock.whenStuck = [this] { return GiveKey(); };
}

// Hands the program its next key; it is stuck for good when none is left.
bool FuzzStation::GiveKey() {
  if (queued_.empty()) throw OutOfInput{};
  keys.Press(queued_.front());
  queued_.pop_front();
  ++given_;
  return true;
}

}  // namespace dorvale::fuzz
