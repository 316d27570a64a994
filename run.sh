#!/bin/sh
# Builds dorvale and starts it in a station directory.
#
#   ./run.sh              the demonstration station in ./station, run against
#                         the PK-232 simulator (no radio needed)
#   ./run.sh DIRECTORY    the station in DIRECTORY; when its DORV6.DAT names
#                         the simulator's port, the simulator is started too
#   ./run.sh --tcp [DIRECTORY]
#                         the same over the network: the simulator serves its
#                         serial port on a free TCP port of 127.0.0.1, as a
#                         serial server (ser2net, socat) would, and the
#                         station's port line tcp:127.0.0.1:PORT:... is set to
#                         it (the demonstration station is ./station-tcp)
set -e
top=$(cd "$(dirname "$0")" && pwd)
tcp=""
if [ "$1" = "--tcp" ]; then
  tcp=yes
  shift
fi
sh "$top/scripts/build.sh" dorvale pk232sim

if [ -n "$tcp" ]; then
  station=${1:-$top/station-tcp}
else
  station=${1:-$top/station}
fi
mkdir -p "$station"
station=$(cd "$station" && pwd)
link="$station/pk232sim.tty"
loopback='tcp:127\.0\.0\.1:[0-9]*:'

if [ ! -f "$station/DORV6.DAT" ]; then
  port=$link
  [ -n "$tcp" ] && port=tcp:127.0.0.1:0
  sed "s|@PORT@|$port|" "$top/demo/DORV6.DAT.in" > "$station/DORV6.DAT"
  echo "Wrote a demonstration DORV6.DAT in $station"
fi

# Starts the simulator with the demonstration script and the options given,
# and ends it when this script ends.
start_simulator() {
  "$top/build/pk232sim" "$@" --script "$top/demo/demo.script" \
    --transcript "$station/pk232sim.log" 2>"$station/pk232sim.err" &
  sim=$!
  trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null' EXIT INT TERM HUP
}

# Waits up to five seconds for a file to appear.
wait_for() {
  tries=0
  while [ ! -e "$1" ] && [ $tries -lt 50 ]; do sleep 0.1; tries=$((tries + 1)); done
}

sim=""
if [ -n "$tcp" ]; then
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
  echo "PK-232 simulator on tcp:127.0.0.1:$port (transcript in $station/pk232sim.log)"
elif grep -q "^$link:" "$station/DORV6.DAT"; then
  start_simulator --link "$link"
  wait_for "$link"
  echo "PK-232 simulator on $link (transcript in $station/pk232sim.log)"
fi

cd "$station"
status=0
"$top/build/dorvale" || status=$?
exit $status
