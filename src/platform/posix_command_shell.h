// The operator's own shell, run in the foreground of the terminal.
//
// The shell named by $SHELL (or /bin/sh) runs as a child with the default
// signal dispositions, leading a process group of its own that is given the
// terminal's foreground: Ctrl-C, Ctrl-\ and Ctrl-Z typed in it go to the
// shell and what it runs, never to the program, while a signal sent to the
// program from outside still reaches the program's own handlers. When the
// shell ends, the program takes the foreground back. Where standard input
// is not a terminal, or the program is not in its foreground, the
// foreground is left alone.
//
// The wait for the shell goes through the clock, so the serial port keeps
// draining into its buffer and a terminating signal ends the wait at once:
// then the shell's group is hung up (SIGHUP, SIGCONT), the shell reaped and
// the foreground taken back before the program goes on ending. A shell
// stopped by job control is continued and given the foreground again. The
// terminal's screen modes are handed over by the caller.
#pragma once

#include <unistd.h>

#include "base/clock.h"
#include "console/command_shell.h"

namespace dorvale {

class PosixCommandShell : public CommandShell {
 public:
  // `terminal` is the descriptor of the controlling terminal the shell
  // inherits as its standard input.
  explicit PosixCommandShell(Clock& clock, int terminal = STDIN_FILENO)
      : clock_(clock), terminal_(terminal) {}

  // Error 7 when the shell cannot be forked for lack of memory or
  // processes, error 5 when it cannot be started. The shell's own exit
  // status is the operator's business and not an error.
  void Run() override;

 private:
  Clock& clock_;
  int terminal_;
};

}  // namespace dorvale
