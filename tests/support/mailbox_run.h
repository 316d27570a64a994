// Helpers for running the mailbox end to end: a data file with quick
// pauses, the way from the menu into Wait For Mail, what the station said
// to its callers, and binary payloads that are safe to send.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/station_run.h"

namespace dorvale::testing {

// The simulator's guard time for these runs: below the quick idle pause,
// so that the station's escape from transparent mode works.
inline const std::string kQuickGuard = "--guard-ms=40";

// The default data lines on the simulator's link, with quick pauses (5 ms
// short, 10 ms medium and long) and an idle limit of `idle` data-file units
// (times five passes: a silent caller is cut off after idle / 40 seconds).
std::vector<std::string> QuickMailboxLines(int idle = 200);

// The demonstration's data lines (demo/DORV6.DAT.in), its port being
// `port`, and its simulator script, as ./run.sh uses them.
std::vector<std::string> DemonstrationLines(const std::string& port);
std::string DemonstrationScript();
// What the demonstration's callers leave: W1AW's mail and K1ABC's file.
extern const std::string kDemonstrationMail;    // W1AW.100
extern const std::string kDemonstrationBinary;  // DEMO.BIN

// Initialises the TNC (menu 1), then enters Wait For Mail (menu 2); false
// if the station did not get there.
bool StartWaitingForMail(StationRun& run);

// The bytes the station sent after its initialisation.
std::string MailboxBytes(const StationRun& run);

// Random bytes in which the receive path's cuts (after each line feed,
// every 128 bytes) never begin a chunk that the mailbox would take for a
// marker ("/B", "/EX", "?WHAT", "cmd:", "*** DISCONNECTED"); the last byte
// is a line feed only when `endWithLineFeed`.
std::string MarkerFreeBytes(std::size_t size, unsigned seed, bool endWithLineFeed = false);

// Writes `bytes` in `pieces` files "sim/NAME.i" of the station directory,
// for the simulator to send.
void PutPieces(const TempDir& dir, const std::string& name, const std::string& bytes, std::size_t pieces);
// Returns the script lines that send those pieces `pause` seconds apart.
std::string SendPieces(const std::string& name, std::size_t pieces, double pause);

// Waits until `name` in the station directory holds `size` bytes (or more).
bool WaitFileSize(const StationRun& run, const std::string& name, std::size_t size, double seconds);

// Callers queued up behind a TNC that stops reading: each connects, sends
// three lines of its own and "/EX", and leaves, all at once; the station's
// greetings are long (1.2 kB), so that its writes soon find no room.
class QueuedCallers {
 public:
  explicit QueuedCallers(int callers) : callers_(callers) {}

  // The quick mailbox data lines with the long greetings, the port being
  // `port` (with "@LINK@" or "@TCP@" as StationRun takes them).
  std::vector<std::string> DataLines(const std::string& port) const;
  // The script lines of all the callers.
  std::string Script() const;
  // The mail file of the last caller.
  std::string LastFile() const { return File(callers_ - 1); }
  // Returns how many callers' mail files do not hold exactly what they
  // sent, and names the first in `first`.
  int Wrong(const TempDir& dir, std::string* first) const;

 private:
  std::string Call(int i) const { return "K" + std::to_string(1000 + i); }
  std::string File(int i) const { return Call(i) + "." + std::to_string(100 + i); }
  std::vector<std::string> Lines(int i) const;

  int callers_;
};

}  // namespace dorvale::testing
