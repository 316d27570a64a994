// The operator's own shell, run in the foreground.
//
// The shell named by $SHELL (or /bin/sh) runs as a child with the default
// signal dispositions while the program waits, deaf to the keyboard's
// interrupt and quit signals so that only the shell acts on them. The
// terminal is handed over by the caller.
#pragma once

#include "console/command_shell.h"

namespace dorvale {

class PosixCommandShell : public CommandShell {
 public:
  // Error 7 when the shell cannot be forked for lack of memory or
  // processes, error 5 when it cannot be started or waited for. The
  // shell's own exit status is the operator's business and not an error.
  void Run() override;
};

}  // namespace dorvale
