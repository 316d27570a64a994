// A background source of the clock that ends a wait as a terminating
// signal does: once Raise() has put a byte in its pipe, Service() throws
// ProgramExit{128 + SIGTERM}.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/errors.h"
#include "base/scope_guard.h"

namespace dorvale::testing {

class TerminatingSignal : public WaitSource {
 public:
  TerminatingSignal() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read_.Reset(fds[0]);
      write_.Reset(fds[1]);
    }
  }
  int Fd() const override { return read_.Get(); }
  bool Ready() override { return false; }
  void Service() override { throw ProgramExit{128 + SIGTERM}; }
  void Raise() { (void)!::write(write_.Get(), "x", 1); }

 private:
  UniqueFd read_, write_;
};

}  // namespace dorvale::testing
