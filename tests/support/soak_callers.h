// The soak's callers: a long run of scripted callers for one run of the
// built dorvale against pk232sim, and what each must leave on the disk.
// Text and binary callers (binary files of random sizes up to 64 kB),
// silent ones cut off at the idle limit, links dropped in the middle of a
// message, "/B" names that are refused, and beacons for the owner between
// callers. The same plan serves the soak test and the soak benchmark.
#pragma once

#include <string>
#include <vector>

#include "support/proc_stats.h"
#include "support/station_run.h"

namespace dorvale::testing {

// An idle limit of 60 data-file units (300 passes): a silent caller is cut
// off after 150 quiet passes, 1.5 s.
inline constexpr int kSoakIdle = 60;

enum class SoakKind {
  kText,         // lines, then "/EX"
  kSilent,       // a few lines or none, then nothing: cut at the idle limit
  kDrop,         // lines, then the link drops
  kDropMidLine,  // lines and half a line, then the link drops
  kBinaryLine,   // a binary file, ended by a "*** DISCONNECTED" line
  kBinaryGlued,  // a binary file with the end text glued to its last byte
  kBinaryDrop,   // part of a binary file, then the link drops
  kNameTaken,    // "/B" with a name in use, then text in a new mail file
  kNameRefused,  // "/B" with a name outside the station, then text
};

// One caller: the script that plays it and the files it should leave.
struct SoakCaller {
  SoakKind kind = SoakKind::kText;
  std::string script;
  std::string firstFile;  // the mail file its conversation opens
  struct File {
    std::string name, bytes;
    bool stamped = false;  // ends with a "/B" line and its date and time
    bool given = false;    // in the station directory before the run
  };
  std::vector<File> files;
};

class SoakPlan {
 public:
  explicit SoakPlan(int callers);

  int Callers() const { return static_cast<int>(callers_.size()); }
  const SoakCaller& Caller(int i) const { return callers_.at(static_cast<std::size_t>(i)); }
  // The whole simulator script: the callers, the beacons between them, and
  // last the beacon that raises the "Mail" alert.
  const std::string& Script() const { return script_; }
  // Puts into the station directory what the callers send (binary files)
  // and the names they find in use.
  void Prepare(const TempDir& dir) const;
  // The alert file the last beacon writes: once it is there, every caller
  // has been through and the station is still waiting for mail.
  static constexpr const char* kLastAlert = "Mail";
  // Waits until that file is written whole (its line, then its date and
  // time, are written one after the other).
  bool WaitForLastAlert(const StationRun& run, double seconds) const;
  // Waits until caller `i`'s conversation has begun, so that every caller
  // before it has finished.
  bool WaitForCaller(const StationRun& run, int i, double seconds) const;
  // Compares every file in the station directory with what was sent;
  // returns one line for each difference, none when all is exact.
  std::vector<std::string> Check(const TempDir& dir) const;

 private:
  std::vector<SoakCaller> callers_;
  std::string script_;
};

}  // namespace dorvale::testing
