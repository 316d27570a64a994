// The console services, bundled: the screen model, the keyboard, the file
// channels, the clock, the terminal, the command shell, the operator's hook
// and the event log.
//
// The console keeps the terminal up to date with the model through the
// clock: it draws before every sleep, so what the model shows is what the
// user sees while the program waits, and during long work that tends the
// clock (every key look does) it draws a frame whenever the last one is
// kFrameInterval old, so a flood scrolls by visibly. Drawing only what
// changed is the terminal's affair.
#pragma once

#include <string>
#include <vector>

#include "base/clock.h"
#include "console/command_shell.h"
#include "console/event_log.h"
#include "console/file_channels.h"
#include "console/keyboard.h"
#include "console/mail_hook.h"
#include "console/screen.h"
#include "console/terminal.h"

namespace dorvale {

// The longest time between two frames while the program is busy.
inline constexpr MonoTime kFrameInterval = std::chrono::milliseconds(40);

struct Console {
  Screen& screen;
  Keyboard& keyboard;
  FileChannels& files;
  Clock& clock;
  Terminal& terminal;
  CommandShell& shell;
  // The operator's command run after each stored mail, binary file and alert.
  MailHook& mailHook;
  // What happened, for an operator who was not watching.
  EventLog& eventLog;

  // Starts drawing the screen on the terminal through the clock.
  Console(Screen& screen, Keyboard& keyboard, FileChannels& files, Clock& clock, Terminal& terminal,
          CommandShell& shell, MailHook& mailHook = NoMailHook(), EventLog& eventLog = NoEventLog());
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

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
  // Records an event in the event log. The first time the log cannot be
  // written the operator is told, on a line of its own in the scroll region
  // (so that a message on the keyboard line right after it cannot hide it).
  void Log(std::string_view event);
  // Records an error message that the operator is about to be shown, and
  // returns it as a screen row of `width` characters shows it: whole when
  // it fits; otherwise cut, ending in "(see dorvale.log)" when the log holds
  // it whole.
  std::string Reported(std::string_view message, std::size_t width = Screen::kCols - 1);
  // Today as "MM-DD-YYYY" and the time of day as "HH:MM:SS".
  std::string CurrentDate() { return FormatDate(clock.LocalNow()); }
  std::string CurrentTime() { return FormatTime(clock.LocalNow()); }

 private:
  // Records an event; tells the operator of the log's first failure.
  bool Keep(std::string_view event);

  // Draws the model: before each sleep, and when a frame is due in long work.
  class Frames : public WaitSource {
   public:
    explicit Frames(Console& con) : con_(con) {}
    bool Ready() override { return false; }
    void BeforeSleep() override { Draw(con_.clock.Now()); }
    void WhileBusy(MonoTime now) override {
      if (now - last_ >= kFrameInterval) Draw(now);
    }

   private:
    void Draw(MonoTime now);
    Console& con_;
    MonoTime last_{MonoTime::min() / 2};
  };
  Frames frames_{*this};
};

}  // namespace dorvale
