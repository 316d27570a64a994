// The user's terminal, as the program sees it: somewhere to show the screen
// model, and something to hand over to a command shell and take back.
#pragma once

namespace dorvale {

class Screen;

class Terminal {
 public:
  virtual ~Terminal() = default;
  // Brings what the user sees up to date with the model.
  virtual void Present(const Screen& screen) = 0;
  // Gives the terminal back in its normal mode (before a command shell),
  // showing there what the model shows, with the cursor where the model
  // has it: the shell goes on from there, as on a PC.
  virtual void Suspend(const Screen& screen) = 0;
  // Takes the terminal again and redraws the whole model on the next Present.
  virtual void Resume() = 0;
};

}  // namespace dorvale
