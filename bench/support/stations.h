// The programs the benchmarks run: dorvale in a station directory of its
// own with the built-in settings on the bench's line, and minicom, the
// peer, on the same kind of line with no configuration of its own.
#pragma once

#include <memory>
#include <string>

#include "pty_program.h"
#include "support/temp_dir.h"
#include "tnc_line.h"

namespace bench {

// The port options of the station's data file: the demonstration's.
inline const std::string kPortOptions = ":9600,N,8,1,CS60000,RB15360";

// Pause counts of a data file (lines 20 to 23), in 100-microsecond units
// before the speed factor of 5.
struct Pauses {
  int shortPause = 100, medium = 500, longPause = 5000, idle = 6000;
};
// Pauses short enough for a run of many callers: 5 ms, 10 ms and 10 ms.
inline constexpr Pauses kQuickPauses{10, 20, 20, 6000};

// The value lines of a station data file with the built-in settings,
// `port` as its port, `pauses`, and `call` as the station's call (item 1,
// and the initialisation's MY).
std::string DataFile(const std::string& port, const Pauses& pauses = {}, const std::string& call = "PK232");
// Writes DORV6.DAT into `dir`, its port the TNC line at `link`.
void PutDataFile(const std::string& dir, const std::string& link, const Pauses& pauses = {});

// dorvale in `dir`; with `dump`, writing its screen dump into the directory.
Launch DorvaleLaunch(const std::string& binary, const std::string& dir, bool dump = false);
// minicom on the line at `link` at 9600 bit/s, without its modem set-up,
// its home (and so its configuration) in `dir`.
Launch MinicomLaunch(const std::string& dir, const std::string& link);
// The same as a shell command (for tmux).
std::string MinicomCommand(const std::string& dir, const std::string& link);
// Tells whether minicom's main screen stands ready.
bool MinicomReady(const Screen& screen);

// Starts dorvale and waits for its menu; throws when it does not come.
void WaitForMenu(PtyProgram& program);
// Answers the menu with `choice` and waits until the menu has gone.
void Choose(PtyProgram& program, const std::string& choice);
// From the menu into Wait For Mail (2), or Terminal Mode (3); throws when
// its screen does not come.
void EnterWaitForMail(PtyProgram& program);
void EnterTerminalMode(PtyProgram& program);

enum class Place { kWaitForMail, kTerminalMode };
// Starts dorvale in `dir` on the line at `link` and takes it to `place`.
std::unique_ptr<PtyProgram> StartDorvale(const std::string& binary, const std::string& dir,
                                         const std::string& link, Place place, const Pauses& pauses = {});
// Starts minicom on the line at `link` and waits for its main screen.
std::unique_ptr<PtyProgram> StartMinicom(const std::string& dir, const std::string& link);

// One program of a run, in a scratch directory and on a TNC line of its
// own, brought to where it waits: dorvale to `place`, minicom ("minicom")
// to its main screen. It ends before its line and directory go.
struct OnLine {
  OnLine(const std::string& name, const std::string& dorvale, Place place);
  dorvale::testing::TempDir dir;
  TncLine tnc;
  std::unique_ptr<PtyProgram> program;
};

}  // namespace bench
