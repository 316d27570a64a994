#include "console/console.h"

#include "console/scope_guard.h"

namespace dorvale {

Console::Console(Screen& screen, Keyboard& keyboard, FileChannels& files, Clock& clock,
                 Terminal& terminal, CommandShell& shell, MailHook& mailHook)
    : screen(screen), keyboard(keyboard), files(files), clock(clock), terminal(terminal),
      shell(shell), mailHook(mailHook) {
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

void Console::RunCommandShell() {
  terminal.Suspend(screen);
  ScopeGuard resume([this] { terminal.Resume(); });
  // The shell's keys are the shell's: the clock's waits meanwhile must not take them.
  keyboard.GiveUpTerminal();
  ScopeGuard takeUp([this] { keyboard.TakeUpTerminal(); });
  shell.Run();
}

}  // namespace dorvale
