// The running simulator: the TNC state machine wired to the pty, the
// script, the console and the transcript.
//
// Everything happens in one poll() loop over the pty master, a pipe the
// signal handler writes to, and (in interactive mode) stdin; its timeout is
// the earliest timer of the TNC and the script. Each pass takes in what
// arrived, lets the TNC and the script act, and writes what the master will
// take now; the rest stays queued for the next pass.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "pk232sim/console.h"
#include "pk232sim/options.h"
#include "pk232sim/pty_link.h"
#include "pk232sim/script.h"
#include "pk232sim/script_runner.h"
#include "pk232sim/tnc.h"
#include "pk232sim/transcript.h"

namespace pk232sim {

// Exit codes of pk232sim.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitScriptFailed = 3;

class Simulator {
 public:
  // `script` is empty when no script was given.
  Simulator(const Options& options, std::vector<ScriptCommand> script, bool haveScript);
  ~Simulator();

  // Runs until told to stop; returns the exit code.
  int Run();

 private:
  bool Start();
  void Step(Time now);
  void Sleep(Time now);
  void ReadStation(Time now);
  void ReadConsole();
  void ExecuteConsole(const ConsoleCommand& cmd);
  void Dispatch();
  void ShowEvent(const TncEvent& event);
  void Deliver(Time now);
  void CheckScript();
  void StopSoon(int code);
  bool StopNow(Time now);
  Time Now() const;
  void Note(const std::string& message);
  void Fail(const std::string& message);

  Options options_;
  bool interactive_ = false;
  bool verbose_ = false;
  std::chrono::steady_clock::time_point start_;

  Tnc tnc_;
  PtyLink link_;
  TranscriptWriter transcript_;
  std::unique_ptr<ScriptRunner> runner_;
  StationPrinter printer_;
  std::string consoleIn_;
  bool consoleOpen_ = false;

  bool stopping_ = false;
  Time stopBy_ = kNever;
  Time lastWrite_{0};
  bool signalled_ = false;
  int exitCode_ = kExitOk;
};

}  // namespace pk232sim
