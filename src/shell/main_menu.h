// Start-up and the main menu: the program's entry and its outer loop.
#pragma once

#include <string>

#include "state/station.h"

namespace dorvale {

// Prepares the screen, loads the settings (the port `port` instead of the
// data file's when not empty), shows the banner, records the start in the
// event log and runs the menu; ends only through ExitProgram (a
// ProgramExit exception).
void StartStation(Station& s, const std::string& port = "");
// Runs the menu until the operator answers 0. `firstTime` leaves the
// banner standing above the first menu.
[[noreturn]] void MainMenu(Station& s, bool firstTime = false);
// Draws the menu on the current screen.
void ShowMainMenu(Station& s);
// Runs the entry of a rounded menu answer; answers without one run nothing.
void RunMenuChoice(Station& s, double rounded);
// Closes every channel and ends the program with the menu still shown.
[[noreturn]] void ExitProgram(Station& s);

}  // namespace dorvale
