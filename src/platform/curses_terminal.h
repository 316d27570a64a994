// The user's real terminal, driven through ncursesw. This header does not
// include curses: the state lives in an Impl defined in the .cc, the one
// file of the program that includes <curses.h>.
//
// What the terminal shows is a copy of the last frame presented (the 80x25
// cells and the cursor) against the frame drawn last; Present() scrolls rows
// 1 to 24 as far as the model's scrolled since, then draws only the cells
// that still differ. The model sits at the top-left of a larger terminal;
// a smaller one shows a notice instead until it is enlarged. Those choices
// are FrameRenderer's (frame_diff.h); this class carries them out.
//
// Input is not read through curses (no keypad, no getch): TtyKeySource reads
// the bytes. Signals arrive through a self-pipe that Signals() exposes as a
// background WaitSource for the clock:
//   SIGWINCH  re-reads the size and redraws at once;
//   SIGTERM, SIGHUP, SIGINT  throw ProgramExit{128 + signal} from Service(),
//             so main() can close the files and restore the terminal. In raw
//             mode Ctrl-C is a key, so SIGINT only comes from outside: a
//             command shell runs in a process group of its own that has the
//             terminal's foreground, and a Ctrl-C typed there is its own.
//
// Every way out restores the terminal: the destructor, an atexit hook and a
// std::terminate hook all call endwin (once). The destructor also gives the
// four signals their previous actions back, so main() should destroy the
// terminal last, after closing the files: a hang-up often brings a second
// SIGHUP, which would otherwise end the program in the middle of closing.
#pragma once

#include <memory>

#include "base/clock.h"
#include "console/terminal.h"

namespace dorvale {

class CursesTerminal : public Terminal {
 public:
  // Takes over the terminal on standard input and output; throws
  // std::runtime_error when they are not a terminal or curses cannot start.
  // Only one may exist at a time.
  CursesTerminal();
  ~CursesTerminal() override;
  CursesTerminal(const CursesTerminal&) = delete;
  CursesTerminal& operator=(const CursesTerminal&) = delete;

  // Draws what changed in the model, places the cursor and rings the bells.
  void Present(const Screen& screen) override;
  // Hands the terminal back in its normal mode for a command shell, with
  // the model written on it in plain terminal sequences (the full screen
  // it leaves is usually a separate one, which goes with it).
  void Suspend(const Screen& screen) override;
  // Takes the terminal back; the next Present redraws everything.
  void Resume() override;

  // The signal self-pipe, to be added to the clock's background sources.
  WaitSource& Signals();

  // The terminal's size as last read.
  int Rows() const;
  int Columns() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dorvale
