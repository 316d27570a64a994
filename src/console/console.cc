#include "console/console.h"

#include "console/scope_guard.h"

namespace dorvale {

void Console::Wait(MonoTime deadline, const std::vector<WaitSource*>& wakers) {
  terminal.Present(screen);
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
  while (static_cast<int>(keys.size()) < n) keys += WaitKey();
  return keys.substr(0, n);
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
  terminal.Suspend();
  ScopeGuard resume([this] { terminal.Resume(); });
  shell.Run();
}

}  // namespace dorvale
