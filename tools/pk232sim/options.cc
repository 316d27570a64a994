// Parsing the command line: a table of options and what each sets.
#include "pk232sim/options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>

namespace pk232sim {
namespace {

// Reads a whole decimal (or 0x hex) number within [low, high].
bool ParseNumber(const std::string& text, long low, long high, long* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value < low || value > high) return false;
  *out = value;
  return true;
}

struct Flag {
  const char* name;
  bool Options::*field;
};

struct Valued {
  const char* name;
  // Stores the value; returns an error text or "".
  std::function<std::string(Options&, const std::string&)> set;
};

// Returns a setter for a numeric option.
template <typename T>
std::function<std::string(Options&, const std::string&)> Number(T Options::*field, long low, long high) {
  return [=](Options& o, const std::string& v) -> std::string {
    long n;
    if (!ParseNumber(v, low, high, &n))
      return "needs a number from " + std::to_string(low) + " to " + std::to_string(high);
    o.*field = static_cast<T>(n);
    return "";
  };
}

// Returns a setter for a text option that must not be empty.
std::function<std::string(Options&, const std::string&)> Text(std::string Options::*field) {
  return [=](Options& o, const std::string& v) -> std::string {
    if (v.empty()) return "needs a value";
    o.*field = v;
    return "";
  };
}

// Returns a setter for an endpoint; `anyPort` allows port 0.
std::function<std::string(Options&, const std::string&)> Where(std::optional<Endpoint> Options::*field,
                                                               bool anyPort) {
  return [=](Options& o, const std::string& v) -> std::string {
    std::string error;
    o.*field = ParseEndpoint(v, anyPort, &error);
    return error;
  };
}

// Returns a setter for an AGW server's address and radio port.
std::function<std::string(Options&, const std::string&)> AgwServer(
    std::optional<AgwEndpoint> Options::*field) {
  return [=](Options& o, const std::string& v) -> std::string {
    std::string error;
    o.*field = ParseAgwEndpoint(v, &error);
    return error;
  };
}

const Flag kFlags[] = {
    {"--interactive", &Options::interactive},
    {"-i", &Options::interactive},
    {"--exit-after-script", &Options::exitAfterScript},
    {"--strict", &Options::strict},
    {"--verbose", &Options::verbose},
    {"-v", &Options::verbose},
    {"--help", &Options::help},
    {"-h", &Options::help},
};

const Valued kValued[] = {
    {"--link", Text(&Options::link)},
    {"--tcp", Where(&Options::tcp, true)},
    {"--port-file", Text(&Options::portFile)},
    {"--peer", Where(&Options::peer, false)},
    {"--peer-listen", Where(&Options::peerListen, true)},
    {"--peer-port-file", Text(&Options::peerPortFile)},
    {"--agw", AgwServer(&Options::agw)},
    {"--agw-remote", AgwServer(&Options::agwRemote)},
    {"--agw-call", Text(&Options::agwCall)},
    {"--script", Text(&Options::script)},
    {"--transcript", Text(&Options::transcript)},
    {"--mycall", Text(&Options::myCall)},
    {"--command-char", Number(&Options::commandChar, 1, 255)},
    {"--guard-ms", Number(&Options::guardMs, 0, 600000)},
    {"--speed", Number(&Options::speed, 50, 4000000)},
};

// Applies one argument (and maybe the next); returns an error text or "".
std::string TakeArgument(const std::vector<std::string>& args, std::size_t& i, Options& o) {
  std::string arg = args[i];
  for (const Flag& f : kFlags)
    if (arg == f.name) {
      o.*f.field = true;
      return "";
    }
  std::string name = arg.substr(0, arg.find('='));
  for (const Valued& v : kValued) {
    if (name != v.name) continue;
    std::string value;
    if (name.size() < arg.size()) {
      value = arg.substr(name.size() + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return name + " needs a value";
    }
    std::string error = v.set(o, value);
    return error.empty() ? "" : name + " " + error;
  }
  return "unknown option " + arg;
}

// Returns what is wrong with a combination of options, or "".
std::string CheckCombination(const Options& o) {
  if (o.agwRemote && (!o.link.empty() || o.tcp || o.peer || o.peerListen))
    return "--agw-remote plays the remote stations alone: no --link, --tcp or peer";
  if (o.link.empty() && !o.tcp && !o.agwRemote)
    return "--link PATH, --tcp PORT or --agw-remote HOST:PORT is required";
  if (o.exitAfterScript && o.script.empty()) return "--exit-after-script needs --script";
  if (!o.portFile.empty() && !o.tcp) return "--port-file needs --tcp";
  if (o.peer && o.peerListen) return "--peer and --peer-listen exclude each other";
  if (!o.peerPortFile.empty() && !o.peerListen) return "--peer-port-file needs --peer-listen";
  if (o.agw && (!o.script.empty() || o.peer || o.peerListen || o.interactive || o.agwRemote))
    return "--agw is a real radio: no --script, --peer, --peer-listen, --interactive or --agw-remote with it";
  return "";
}

}  // namespace

OptionsResult ParseOptions(const std::vector<std::string>& args) {
  OptionsResult result;
  for (std::size_t i = 0; i < args.size(); ++i) {
    result.error = TakeArgument(args, i, result.options);
    if (!result.error.empty()) return result;
  }
  if (!result.options.help) result.error = CheckCombination(result.options);
  return result;
}

std::string UsageText() {
  return "usage: pk232sim (--link PATH | --tcp [HOST:]PORT | --agw-remote HOST:PORT) [options]\n"
         "  --link PATH           publish the simulated TNC's serial port as this symlink\n"
         "  --tcp [HOST:]PORT     serve the serial port raw on TCP (default host 127.0.0.1,\n"
         "                        [ADDRESS]:PORT for IPv6, port 0 picks a free one)\n"
         "  --port-file FILE      write the TCP port really listened on to FILE\n"
         "  --peer-listen [HOST:]PORT  wait there for a second simulator to link with\n"
         "  --peer HOST:PORT      link with the simulator listening there\n"
         "  --peer-port-file FILE write the peer port really listened on to FILE\n"
         "  --agw HOST:PORT[:RADIOPORT]  be the PK-232 of the AGW server's radio there\n"
         "                        (Direwolf), radio port 1 unless given: a bridge\n"
         "  --agw-remote HOST:PORT[:RADIOPORT]  play the remote stations on the air through\n"
         "                        the AGW server there (radio port 1 unless given)\n"
         "  --agw-call CALL       the remotes' call there, for beacons and the station's\n"
         "                        connects (default W1AW)\n"
         "  --script FILE         run FILE to play the remote stations\n"
         "  --exit-after-script   end when the script has run through\n"
         "  --strict              a wait that times out ends the simulator (exit code 3)\n"
         "  -i, --interactive     type the remote station's lines and /commands on stdin\n"
         "  --transcript FILE     log every chunk in both directions with timestamps\n"
         "  --command-char N      the TNC's command character (default 3, Ctrl-C)\n"
         "  --guard-ms N          guard time of the transparent escape (default 1000)\n"
         "  --mycall CALL         the TNC's call sign at start-up (default PK232); with\n"
         "                        --agw-remote the station's call, that connects go to\n"
         "  --speed N             accepted for show; a pty has no speed\n"
         "  -v, --verbose         report commands and link changes on stderr\n"
         "  -h, --help            show this text\n";
}

}  // namespace pk232sim
