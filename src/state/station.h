// The context every routine of the program acts on: the settings, the
// session state, and the platform services behind their interfaces.
#pragma once

#include "console/console.h"
#include "state/session_state.h"
#include "state/station_config.h"

namespace dorvale {

class SerialPort;

struct Station {
  StationConfig config;
  SessionState session;
  Console& con;
  SerialPort& port;

  Screen& screen() { return con.screen; }
};

}  // namespace dorvale
