// The keyboard of the user's terminal: bytes from its input descriptor,
// through the key decoder, with the clock timing escape sequences.
//
// The descriptor is left in blocking mode: on a terminal, standard input
// usually shares its open file description with standard output, so
// O_NONBLOCK here would also make the screen's writes fail with EAGAIN and
// would leak into a command shell. Service() instead asks poll() before
// every read, which then never blocks.
//
// When the terminal goes away (end of file, EIO) the source turns Ready(),
// so no wait sleeps on a dead descriptor, and the next NextKey() that has no
// key left to give throws ProgramExit{1}: the program ends at the point
// where it wanted input it can never get, with its files still closed in
// order by main().
#pragma once

#include <string>

#include "base/clock.h"
#include "console/key_decoder.h"
#include "console/keyboard.h"

namespace dorvale {

class TtyKeySource : public KeySource {
 public:
  explicit TtyKeySource(Clock& clock, int fd = 0, MonoTime escapeTimeout = KeyDecoder::kDefaultEscapeTimeout)
      : clock_(clock), fd_(fd), decoder_(escapeTimeout) {}

  // The input descriptor, or -1 once the terminal has gone.
  int Fd() const override { return hungUp_ ? -1 : fd_; }
  // Reads what is waiting on the descriptor into the decoder.
  void Service() override;
  // Tells whether a key is complete (or a partial one timed out), or the
  // terminal has gone.
  bool Ready() override { return hungUp_ || decoder_.HasKey(clock_.Now()); }
  std::optional<MonoTime> NextEvent() override { return decoder_.Deadline(); }
  // Returns the next key or ""; throws ProgramExit{1} once the terminal has
  // gone and no key is left.
  std::string NextKey() override;

  bool HungUp() const { return hungUp_; }

 private:
  // Tells whether the descriptor has input (or a hang-up) right now.
  bool Readable() const;

  Clock& clock_;
  int fd_;
  KeyDecoder decoder_;
  bool hungUp_ = false;
};

}  // namespace dorvale
