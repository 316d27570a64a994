#!/bin/sh
# Builds dorvale and starts it in a station directory.
#
#   ./run.sh              the demonstration: a station made afresh at every
#                         run in build/demo-station (what an earlier run left
#                         there goes), run against the PK-232 simulator (no
#                         radio needed)
#   ./run.sh DIRECTORY    the station in DIRECTORY, as it is (nothing in it is
#                         ever removed); when its DORV6.DAT names the
#                         simulator's port, the simulator is started too
#   ./run.sh --tcp [DIRECTORY]
#                         the same over the network: the simulator serves its
#                         serial port on a free TCP port of 127.0.0.1, as a
#                         serial server (ser2net, socat) would, and the
#                         station's port line tcp:127.0.0.1:PORT:... is set to
#                         it (the demonstration station is build/demo-station-tcp)
#   ./run.sh --direwolf [DIRECTORY]
#                         the demonstration over real AX.25 (as root): two
#                         Direwolf TNCs on this machine, joined by audio in a
#                         network namespace of their own; the station on A
#                         (agw:127.0.0.1:8000), the demonstration's callers
#                         and beacon sent on B by the simulator's AGW client
#                         (the demonstration station is build/demo-station-direwolf)
#
# DORVALE_BUILD_DIR=DIR runs the dorvale and pk232sim already built in DIR
# instead of building build/ (the demonstration station is then made in DIR).
set -e
top=$(cd "$(dirname "$0")" && pwd)
tcp=""
direwolf=""
if [ "$1" = "--tcp" ]; then
  tcp=yes
  shift
elif [ "$1" = "--direwolf" ]; then
  direwolf=yes
  shift
fi
if [ -n "${DORVALE_BUILD_DIR:-}" ]; then
  build=$(cd "$DORVALE_BUILD_DIR" && pwd)
else
  build=$top/build
  sh "$top/scripts/build.sh" dorvale pk232sim
fi

demo=""
if [ $# -eq 0 ]; then
  demo=yes
  station=$build/demo-station
  [ -n "$tcp" ] && station=$build/demo-station-tcp
  [ -n "$direwolf" ] && station=$build/demo-station-direwolf
  # Only a directory this script made is ever removed.
  if [ -e "$station" ] && [ ! -f "$station/.demo-station" ]; then
    echo "$station was not made by run.sh; move it away to run the demonstration" >&2
    exit 2
  fi
  rm -rf "$station"
  mkdir -p "$station"
  : >"$station/.demo-station"
else
  station=$1
  mkdir -p "$station"
fi
station=$(cd "$station" && pwd)
link="$station/pk232sim.tty"
loopback='tcp:127\.0\.0\.1:[0-9]*:'

if [ ! -f "$station/DORV6.DAT" ]; then
  port=$link
  [ -n "$tcp" ] && port=tcp:127.0.0.1:0
  [ -n "$direwolf" ] && port=agw:127.0.0.1:8000
  sed "s|@PORT@|$port|" "$top/demo/DORV6.DAT.in" > "$station/DORV6.DAT"
  [ -n "$demo" ] || echo "Wrote a demonstration DORV6.DAT in $station"
fi

# Starts the simulator with the demonstration script and the options given,
# and ends it when this script ends.
start_simulator() {
  "$build/pk232sim" "$@" --script "$top/demo/demo.script" \
    --transcript "$station/pk232sim.log" 2>"$station/pk232sim.err" &
  sim=$!
  trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null' EXIT INT TERM HUP
}

# Waits up to five seconds for a file to appear.
wait_for() {
  tries=0
  while [ ! -e "$1" ] && [ $tries -lt 50 ]; do sleep 0.1; tries=$((tries + 1)); done
}

# Ends the callers and the pair. Nothing here may fail: under set -e a
# failed command (a kill of callers that have ended already) would end the
# script before the pair is stopped.
# shellcheck disable=SC2317  # run by the trap
end_pair() {
  if [ -n "$sim" ]; then
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
  fi
  bash "$top/scripts/direwolf-pair.sh" stop "$pair" || true
}

# Starts the Direwolf pair, and stops it when this script ends, a signal's
# end too.
start_pair() {
  pair="$station/direwolf"
  mkdir -p "$pair"
  trap end_pair EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
  status=0
  bash "$top/scripts/direwolf-pair.sh" start "$pair" >/dev/null || status=$?
  [ $status -eq 77 ] && { echo "The Direwolf pair cannot run here (see above)" >&2; exit 2; }
  [ $status -ne 0 ] && { echo "The Direwolf pair did not start (see above)" >&2; exit 1; }
  netns=$(sed -n 's/^NETNS=//p' "$pair/pair.env")
}

sim=""
if [ -n "$direwolf" ]; then
  if ! grep -q "^agw:127\.0\.0\.1:8000" "$station/DORV6.DAT"; then
    echo "$station/DORV6.DAT has no port line agw:127.0.0.1:8000... for Direwolf A" >&2
    exit 2
  fi
  if [ -n "$demo" ]; then
    echo "Two Direwolf TNCs come on the air. At the menu press 1 and Enter, then 2 and"
    echo "Enter: W1AW calls until the station answers (for up to 15 minutes), then an"
    echo "alert and K1ABC's file come over AX.25 (files in ${station#"$top"/})."
    printf '%s' "3 is Terminal Mode, Alt-H the help, Alt-Q the menu, 0 the end. Press Enter: "
    if [ -t 0 ]; then read -r _; else echo; fi
  fi
  start_pair
  # The callers connect to the station's call, the data file's first value.
  call=$(grep -v '^REM' "$station/DORV6.DAT" | head -n 1 | tr -d '\r')
  ip netns exec "$netns" "$build/pk232sim" --agw-remote 127.0.0.1:8010 --mycall "$call" \
    --agw-call W1AW --script "$top/demo/direwolf.script" --exit-after-script \
    2>"$station/pk232sim.err" &
  sim=$!
  [ -n "$demo" ] || echo "Direwolf A and B are on the air (logs in $pair); the callers on B are played by pk232sim"
  cd "$station"
  status=0
  ip netns exec "$netns" "$build/dorvale" || status=$?
  exit $status
elif [ -n "$tcp" ]; then
  if ! grep -q "^$loopback" "$station/DORV6.DAT"; then
    echo "$station/DORV6.DAT has no port line tcp:127.0.0.1:PORT:... for the simulator" >&2
    exit 2
  fi
  port_file="$station/pk232sim.port"
  rm -f "$port_file"
  start_simulator --tcp 0 --port-file "$port_file"
  wait_for "$port_file"
  if [ ! -s "$port_file" ]; then
    echo "The simulator did not start; see $station/pk232sim.err" >&2
    exit 1
  fi
  port=$(cat "$port_file")
  sed -i "s|^$loopback|tcp:127.0.0.1:$port:|" "$station/DORV6.DAT"
  where="tcp:127.0.0.1:$port"
elif grep -q "^$link:" "$station/DORV6.DAT"; then
  start_simulator --link "$link"
  wait_for "$link"
  where=$link
fi

if [ -n "$demo" ]; then
  echo "At the menu press 1 and Enter to initialise the TNC, then 2 and Enter to wait"
  echo "for mail: an alert and two callers come within a minute (files in ${station#"$top"/})."
  printf '%s' "3 is Terminal Mode, Alt-H the help, Alt-Q the menu, 0 the end. Press Enter: "
  # Read only from a person: with no terminal the station starts at once.
  if [ -t 0 ]; then read -r _; else echo; fi
elif [ -n "$sim" ]; then
  echo "PK-232 simulator on $where (transcript in $station/pk232sim.log)"
fi

cd "$station"
status=0
"$build/dorvale" || status=$?
exit $status
