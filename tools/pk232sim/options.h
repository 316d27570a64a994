// The command line of pk232sim.
//
// Options are long names, each value either in the next argument or after
// '=' ("--guard-ms 500", "--guard-ms=500"). ParseOptions checks every value,
// so the simulator itself never meets a bad one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pk232sim/agw_remote.h"
#include "pk232sim/net.h"

namespace pk232sim {

struct Options {
  std::string link;                      // where the slave is published, or ""
  std::optional<Endpoint> tcp;           // where the serial port is served over TCP
  std::string portFile;                  // gets the TCP port really listened on
  std::optional<Endpoint> peer;          // the linked simulator to connect to
  std::optional<Endpoint> peerListen;    // where to wait for a linked simulator
  std::string peerPortFile;              // gets the peer port really listened on
  std::optional<AgwEndpoint> agw;        // the AGW server whose radio the bridge's TNC uses
  std::optional<AgwEndpoint> agwRemote;  // the AGW server the remotes go on the air by
  std::string agwCall = "W1AW";          // the remotes' own call there
  std::string script;                    // script file, or ""
  std::string transcript;                // transcript file, or ""
  bool interactive = false;              // --interactive given
  bool exitAfterScript = false;
  bool strict = false;  // a timed-out wait ends the simulator with 3
  bool verbose = false;
  int commandChar = 3;
  int guardMs = 1000;
  long speed = 9600;             // for show only: a pty has no speed
  std::string myCall = "PK232";  // with agwRemote: the station's call
  bool help = false;
};

struct OptionsResult {
  Options options;
  std::string error;  // empty when the command line was good
};

// Parses the arguments after the program name.
OptionsResult ParseOptions(const std::vector<std::string>& args);

// Returns the usage text shown by --help and after a bad command line.
std::string UsageText();

}  // namespace pk232sim
