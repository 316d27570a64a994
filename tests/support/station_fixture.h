// A whole station on test doubles: the screen model, a keyboard the test
// types on, files in memory, a serial port that records what the program
// writes, and a clock that moves only when the program sleeps.
#pragma once

#include <string>

#include "console/console.h"
#include "console/file_channels.h"
#include "state/station.h"
#include "support/fake_serial_port.h"
#include "support/fakes.h"
#include "support/recording_event_log.h"
#include "support/recording_mail_hook.h"
#include "support/virtual_file_system.h"

namespace dorvale::testing {

struct StationFixture {
  FakeClock clock;
  FakeKeySource keys;
  Keyboard keyboard{keys, clock};
  Screen screen;
  VirtualFileSystem fs;
  FileChannels files{fs};
  NullTerminal terminal;
  FakeShell shell;
  RecordingMailHook hook;
  RecordingEventLog log;
  Console con{screen, keyboard, files, clock, terminal, shell, hook, log};
  FakeSerialPort port{clock};
  Station station{StationConfig{}, SessionState{}, con, port};

  // Gives the station its built-in settings.
  void UseDefaults();
};

}  // namespace dorvale::testing
