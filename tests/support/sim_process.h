// The PK-232 simulator run for real by a test: the process, and the
// station's end of its serial port (the pty link or the TCP port).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/scope_guard.h"

namespace pk232sim::testing {

// The simulator as a child process, its stdout and stderr in `errFile`;
// killed if the test ends early. With `console` its stdin is a pipe the
// test types on (--interactive); otherwise /dev/null. With `netns` it runs
// in that network namespace (a Direwolf pair's).
class SimProcess {
 public:
  SimProcess(const std::vector<std::string>& args, const std::string& errFile, bool console = false,
             const std::string& netns = "");
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Types a console line (a line end is added).
  void Type(const std::string& line);
  // Sends a signal.
  void Signal(int sig);
  // Waits up to `seconds` for the exit; returns the exit code or -1.
  int Wait(double seconds = 10);

 private:
  pid_t pid_ = -1;
  dorvale::UniqueFd console_;
};

// The station's end of the serial line: the link opened as a raw port, or
// a connection to the TCP port.
class StationPort {
 public:
  // Opens the port the way a serial program would.
  explicit StationPort(const std::string& path);
  // Connects to the simulator's TCP port.
  StationPort(const std::string& host, int port);

  void Write(std::string_view bytes);
  // Reads into `seen` until it holds `text`, for up to `seconds`.
  bool ReadUntil(std::string& seen, std::string_view text, double seconds = 10);
  int fd() const { return fd_.Get(); }

 private:
  dorvale::UniqueFd fd_;
  bool socket_ = false;
};

// Waits up to 10 s for `path` to appear.
bool WaitForPath(const std::string& path);
// Returns the contents of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);
// Waits up to 10 s for a port file and returns its port, or 0.
int WaitForPortFile(const std::string& path);

}  // namespace pk232sim::testing
