#include "console/console.h"

#include "base/scope_guard.h"
#include "console/screen_routines.h"

namespace dorvale {

Console::Console(Screen& screen, Keyboard& keyboard, FileChannels& files, Clock& clock, Terminal& terminal,
                 CommandShell& shell, MailHook& mailHook, EventLog& eventLog)
    : screen(screen),
      keyboard(keyboard),
      files(files),
      clock(clock),
      terminal(terminal),
      shell(shell),
      mailHook(mailHook),
      eventLog(eventLog) {
  clock.AddBackground(&frames_);
}

Console::~Console() { clock.RemoveBackground(&frames_); }

void Console::Frames::Draw(MonoTime now) {
  con_.terminal.Present(con_.screen);
  last_ = now;
}

// The frames source draws the model as the sleep begins.
void Console::Wait(MonoTime deadline, const std::vector<WaitSource*>& wakers) {
  clock.SleepUntil(deadline, wakers);
}

std::string Console::WaitKey() {
  for (;;) {
    std::string key = keyboard.ReadKey();
    if (!key.empty()) return key;
    Wait(kForever, {&keyboard});
  }
}

std::string Console::ReadKeys(int n) {
  std::string keys;
  std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
  while (keys.size() < count) keys += WaitKey();
  // An extended key's scan code beyond the count stays for the next read.
  if (keys.size() > count) keyboard.KeepForNextRead(std::string_view(keys).substr(count));
  keys.resize(count);
  return keys;
}

void Console::ListFunctionKeys() {
  for (int key = 1; key <= Keyboard::kFunctionKeys; ++key) {
    std::string number = std::to_string(key);
    if (number.size() < 2) number += ' ';
    std::string text = keyboard.FunctionKeyText(key);
    for (char& c : text)
      if (c == '\r') c = ' ';
    screen.PrintText("F" + number + " " + text);
  }
}

void Console::Log(std::string_view event) { Keep(event); }

std::string Console::Reported(std::string_view message, std::size_t width) {
  bool kept = Keep(message);
  std::string shown(message);
  if (shown.size() <= width) return shown;
  if (!kept || width < kSeeEventLog.size()) {
    shown.resize(width);
    return shown;
  }
  shown.resize(width - kSeeEventLog.size());
  return shown + std::string(kSeeEventLog);
}

bool Console::Keep(std::string_view event) {
  bool kept = eventLog.Record(event);
  std::string notice = eventLog.TakeFailureNotice();
  if (notice.empty()) return kept;
  if (notice.size() > Screen::kCols - 1) notice.resize(Screen::kCols - 1);
  screen.LineEnd();
  ReverseVideo(screen);
  screen.PrintText(notice, PrintEnd::kNone);
  NormalVideo(screen);
  screen.LineEnd();
  return kept;
}

void Console::RunCommandShell() {
  terminal.Suspend(screen);
  ScopeGuard resume([this] { terminal.Resume(); });
  // The shell's keys are the shell's: the clock's waits meanwhile must not take them.
  keyboard.GiveUpTerminal();
  ScopeGuard takeUp([this] { keyboard.TakeUpTerminal(); });
  shell.Run();
}

}  // namespace dorvale
