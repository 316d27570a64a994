#!/bin/sh
# Builds dorvale and starts it in a station directory.
#
#   ./run.sh              the demonstration station in ./station, run against
#                         the PK-232 simulator (no radio needed)
#   ./run.sh DIRECTORY    the station in DIRECTORY; when its DORV6.DAT names
#                         the simulator's port, the simulator is started too
set -e
top=$(cd "$(dirname "$0")" && pwd)
sh "$top/scripts/build.sh" dorvale pk232sim

station=${1:-$top/station}
mkdir -p "$station"
station=$(cd "$station" && pwd)
link="$station/pk232sim.tty"

if [ ! -f "$station/DORV6.DAT" ]; then
  sed "s|@PORT@|$link|" "$top/demo/DORV6.DAT.in" > "$station/DORV6.DAT"
  echo "Wrote a demonstration DORV6.DAT in $station"
fi

sim=""
if grep -q "^$link:" "$station/DORV6.DAT"; then
  "$top/build/pk232sim" --link "$link" --script "$top/demo/demo.script"  \
    --transcript "$station/pk232sim.log" 2>"$station/pk232sim.err" &
  sim=$!
  trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null' EXIT INT TERM HUP
  tries=0
  while [ ! -e "$link" ] && [ $tries -lt 50 ]; do sleep 0.1; tries=$((tries + 1)); done
  echo "PK-232 simulator on $link (transcript in $station/pk232sim.log)"
fi

cd "$station"
status=0
"$top/build/dorvale" || status=$?
exit $status
