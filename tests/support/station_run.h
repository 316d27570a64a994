// The built program run for real: dorvale in a pseudo-terminal of 80x25,
// in a station directory of its own, against pk232sim on a pty link. The
// test types on dorvale's terminal, reads its screen through the screen dump
// file, and reads what crossed the serial line from the simulator's
// transcript. What the terminal itself shows is kept by an emulator fed
// with everything dorvale writes to it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pk232sim/transcript.h"
#include "support/temp_dir.h"
#include "support/vt_screen.h"

namespace dorvale::testing {

// One dump of dorvale's screen: the cursor, 25 rows of text, and where
// reverse video stands.
struct ScreenDump {
  int cursorRow = 0, cursorColumn = 0;
  std::vector<std::string> rows;     // 25 rows, UTF-8, trailing blanks removed
  std::vector<std::string> reverse;  // 25 rows of 'r' (reverse video) and '.'
  // What the terminal itself is left with (from Shown() only).
  bool cursorVisible = true, alternateScreen = false;
  bool Has(const std::string& text) const;
  const std::string& Row(int r) const { return rows.at(r - 1); }
};

// Tells whether the main menu is drawn with its prompt on the bottom line.
bool AtMenu(const ScreenDump& d);

// The value lines of a data file holding the defaults, the port being `port`.
std::vector<std::string> DefaultDataLines(const std::string& port);

// A station on a real TNC instead of the simulator: no simulator is
// started, and dorvale runs in the network namespace `netns` (when not
// empty), where the TNC's server is.
struct OnAir {
  std::string netns;
};

class StationRun {
 public:
  // Starts dorvale alone with `dataLines` as its DORV6.DAT (no "@LINK@"
  // there: no simulator serves one), as `air` says. There is no transcript.
  StationRun(std::vector<std::string> dataLines, const OnAir& air,
             const std::function<void(const TempDir&)>& prepare = {});
  // Starts the simulator (with `script`, when not empty) and dorvale with
  // `dataLines` as its DORV6.DAT; "@LINK@" in a line stands for the
  // simulator's link path, and "@TCP@" the TCP port it then serves as
  // well (the data file is written once it listens, after `prepare`).
  // With no data lines there is no data file.
  // "@DIR@" in the script stands for the station directory.
  // The simulator's output goes to "sim.err" in the run's directory.
  // `simulatorOptions` go on the simulator's command line after the link,
  // "@DIR@" in them too (for example a linked pair: "--peer-listen", "0",
  // "--peer-port-file", "@DIR@/peer.port", whose file is written before the
  // link appears). `prepare`, when given, may put more into the station
  // directory before either program starts. `fileSizeLimit`, when not 0,
  // is the largest file dorvale may write: a write beyond it fails as a
  // full disk would. `workDir`, when not empty, is a directory inside the
  // run's directory (made by `prepare`, which also puts the data file
  // there) that dorvale runs in; the screen dump stays outside it.
  // `arguments` go on dorvale's command line, "@DIR@" and "@LINK@" in them
  // standing for the run's directory and the simulator's link.
  StationRun(std::vector<std::string> dataLines, const std::string& script = "",
             std::vector<std::string> simulatorOptions = {},
             const std::function<void(const TempDir&)>& prepare = {}, long fileSizeLimit = 0,
             const std::string& workDir = "", std::vector<std::string> arguments = {});
  ~StationRun();
  StationRun(const StationRun&) = delete;
  StationRun& operator=(const StationRun&) = delete;

  // Types bytes on dorvale's terminal.
  void Type(const std::string& bytes);
  // Presses Alt and a letter (ESC and the letter).
  void Alt(char letter) { Type(std::string("\x1b") + letter); }
  // Waits until the screen satisfies `ok`; returns the last screen seen.
  bool WaitScreen(const std::function<bool(const ScreenDump&)>& ok, double seconds,
                  ScreenDump* last = nullptr);
  bool WaitText(const std::string& text, double seconds = 10) {
    return WaitScreen([&](const ScreenDump& d) { return d.Has(text); }, seconds);
  }
  ScreenDump Screen() const;
  // Resizes dorvale's terminal, as a user dragging its window does.
  void Resize(int rows, int columns);
  // What the terminal shows, in the dump's form (as many rows as it has).
  ScreenDump Shown() const;
  // Waits until the terminal shows what satisfies `ok`.
  bool WaitShown(const std::function<bool(const ScreenDump&)>& ok, double seconds,
                 ScreenDump* last = nullptr);
  // What crossed the serial line so far.
  std::vector<pk232sim::Chunk> Transcript() const;
  // Waits until the bytes from dorvale to the TNC contain `text`.
  bool WaitSent(const std::string& text, double seconds = 10);
  // Chooses Terminal Mode at the menu; true once its status line shows.
  bool EnterTerminalMode(double seconds = 20);
  // Enters Terminal Mode and wakes the TNC with "*", then sends it CONV;
  // true once its prompt was seen before CONV.
  bool EnterConverse(double seconds = 20);
  // Leaves the communications loop with Alt-Q, then the program with 0;
  // expects the menu between and a clean end.
  void LeaveLoopAndExit();
  // Waits for dorvale to end; returns its exit status (-1 on a time-out).
  int WaitExit(double seconds = 10);
  pid_t pid() const { return dorvale_; }
  // The master side of dorvale's terminal, to look at its modes.
  int terminal() const { return master_; }
  pid_t simulatorPid() const { return sim_; }
  // Everything dorvale wrote on its terminal so far (the last megabyte).
  std::string TerminalOutput() const;
  const TempDir& dir() const { return dir_; }
  // Waits until the station's event log holds "port opened" after a line
  // holding `failure`: the port came back. (The screen's "Serial port open
  // again" may scroll away before a look at the screen finds it.)
  bool WaitReopened(const std::string& failure, double seconds) const;
  std::string Link() const { return dir_.Path("tnc.tty"); }

 private:
  void StartSimulator(const std::string& script, std::vector<std::string> options);
  void StartStation(long fileSizeLimit, const std::string& workDir, std::vector<std::string> arguments);
  bool TakeOutput();

  TempDir dir_;
  std::string netns_;  // where dorvale runs, or "" for here
  pid_t sim_ = -1;
  pid_t dorvale_ = -1;
  int master_ = -1;
  int status_ = -1;
  std::atomic<bool> stop_{false};
  std::thread drain_;
  mutable std::mutex shownMutex_;  // over the terminal's output, `shown_` and `output_`
  VtScreen shown_{25, 80};
  std::string output_;  // the last megabyte or more of the terminal's output
};

}  // namespace dorvale::testing
