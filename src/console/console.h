// The console services, bundled: the screen model, the keyboard, the file
// channels, the clock, the terminal and the command shell. Waiting goes
// through Wait(), which first brings the terminal up to date, so what the
// model shows is what the user sees while the program sleeps.
#pragma once

#include <string>
#include <vector>

#include "console/clock.h"
#include "console/command_shell.h"
#include "console/file_channels.h"
#include "console/keyboard.h"
#include "console/mail_hook.h"
#include "console/screen.h"
#include "console/terminal.h"

namespace dorvale {

struct Console {
  Screen& screen;
  Keyboard& keyboard;
  FileChannels& files;
  Clock& clock;
  Terminal& terminal;
  CommandShell& shell;
  // The operator's command run after each stored mail, binary file and alert.
  MailHook& mailHook = NoMailHook();

  // Shows the model, then sleeps until `deadline` or a waker is ready.
  void Wait(MonoTime deadline, const std::vector<WaitSource*>& wakers = {});
  // Sleeps for `length` whatever arrives (background sources are serviced).
  void Sleep(MonoTime length) { Wait(clock.Now() + length); }
  // Waits for a key and returns it.
  std::string WaitKey();
  // Waits for `n` characters and returns them, echoing nothing.
  std::string ReadKeys(int n);
  // Runs the command shell with the terminal handed over to it.
  void RunCommandShell();
  // Lists F1 to F10 and their texts from the cursor, one line each.
  void ListFunctionKeys();
  // Today as "MM-DD-YYYY" and the time of day as "HH:MM:SS".
  std::string CurrentDate() { return FormatDate(clock.LocalNow()); }
  std::string CurrentTime() { return FormatTime(clock.LocalNow()); }
};

}  // namespace dorvale
