// The operator's command interpreter, run interactively.
#pragma once

namespace dorvale {

class CommandShell {
 public:
  virtual ~CommandShell() = default;
  // Runs the interpreter until the operator leaves it. Error 7 when it
  // cannot be started for lack of memory, error 5 for any other failure.
  virtual void Run() = 0;
};

}  // namespace dorvale
