// Checks that dorvale, having ended, left its terminal as it found it.
#pragma once

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/station_run.h"

namespace dorvale::testing {

// The terminal modes a fresh pseudo-terminal starts with, as dorvale
// found its own.
inline termios FreshTerminalModes() {
  int master = -1, slave = -1;
  termios modes{};
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) ::tcgetattr(slave, &modes);
  ::close(master);
  ::close(slave);
  return modes;
}

// Expects the terminal of an ended run restored: the main screen and the
// cursor shown again, and the modes of a fresh terminal (canonical input
// and echo).
inline void ExpectTerminalRestored(StationRun& run) {
  ScreenDump shown;
  EXPECT_TRUE(
      run.WaitShown([](const ScreenDump& d) { return !d.alternateScreen && d.cursorVisible; }, 10, &shown))
      << "alternate screen " << shown.alternateScreen << ", cursor visible " << shown.cursorVisible;
  termios modes{}, fresh = FreshTerminalModes();
  ASSERT_EQ(::tcgetattr(run.terminal(), &modes), 0) << std::strerror(errno);
  EXPECT_EQ(modes.c_iflag, fresh.c_iflag);
  EXPECT_EQ(modes.c_oflag, fresh.c_oflag);
  EXPECT_EQ(modes.c_lflag, fresh.c_lflag) << "canonical input and echo again";
  EXPECT_EQ(modes.c_cflag, fresh.c_cflag);
}

}  // namespace dorvale::testing
