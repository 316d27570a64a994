#!/bin/sh
# Installs the built package on a fresh, minimal Debian and tries it there:
# debootstrap --variant=minbase, then apt-get install of the .deb (which
# brings its dependencies from the archive, as a user's machine would) and
# of man-db, then "dorvale --version", "pk232sim --help", "man dorvale",
# and a real run: the station started in a pseudo-terminal with the
# installed example data file pointed at the simulator, the TNC initialised
# (menu 1) and the program ended (menu 0).
#
#   sudo scripts/check-package-chroot.sh [DEB]
#
# DEB defaults to the package in build/package/ (scripts/package.sh makes
# it). Needs root, debootstrap and the Debian archive; the first run takes
# a few minutes, most of it debootstrap. Not part of the test suite.
#
# The base system and apt's packages are cached (see fresh-debian.sh:
# CACHE_DIR, FRESH_BASE, SUITE, DEBIAN_MIRROR); KEEP=yes leaves the system
# in place after the run.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/fresh-debian.sh"

if [ $# -ge 1 ]; then
  deb=$1
else
  set -- "$top"/build/package/dorvale_*.deb
  [ $# -eq 1 ] && [ -f "$1" ] || { echo "no single dorvale_*.deb in build/package; run scripts/package.sh" >&2; exit 2; }
  deb=$1
fi
[ -f "$deb" ] || { echo "no such package: $deb" >&2; exit 2; }
fresh_require

fresh_unpack
dir=$fresh_dir
cp "$deb" "$dir/root/dorvale.deb"

cat >"$dir/root/try-dorvale.sh" <<'EOF'
set -u
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

version=$(dorvale --version) || fail "dorvale --version"
echo "dorvale --version: $version"
pk232sim --help | grep -q '^usage: pk232sim' || fail "pk232sim --help"
page=$(man -w dorvale) || fail "man -w dorvale"
echo "man dorvale: $page"
MANPAGER=cat MANWIDTH=80 man dorvale 2>/dev/null | grep -Eq '^ +dorvale +- +packet-radio' || fail "man dorvale"
MANPAGER=cat MANWIDTH=80 man pk232sim 2>/dev/null | grep -Eq '^ +pk232sim +- ' || fail "man pk232sim"

# The station, for real: the example data file with its port on the
# simulator's link, menu 1 (initialise the TNC), then 0.
mkdir -p /tmp/station && cd /tmp/station
sed 's|^/dev/ttyUSB0:|/tmp/tnc:|' /usr/share/doc/dorvale/examples/DORV6.DAT >DORV6.DAT
pk232sim --link /tmp/tnc --transcript /tmp/sim.log </dev/null >/dev/null 2>/tmp/sim.err &
sim=$!
tries=0
while [ ! -e /tmp/tnc ] && [ $tries -lt 50 ]; do sleep 0.1; tries=$((tries + 1)); done
(sleep 2; printf '1\r'; sleep 8; printf '0\r'; sleep 5) |
  TERM=xterm DORVALE_SCREEN_DUMP=/tmp/screen \
  script -qec 'stty rows 25 cols 80; exec dorvale' /dev/null >/tmp/station.out 2>&1
status=$?
kill $sim 2>/dev/null
wait $sim 2>/dev/null
[ $status -eq 0 ] || fail "the station ended with status $status"
grep -q 'N0CALL MAILBOX' /tmp/screen || fail "the menu was not drawn"
grep -q 'ECHO OFF' /tmp/sim.log || fail "the TNC was not initialised (no ECHO OFF on the line)"
[ $failures -eq 0 ] && echo "station: menu drawn, TNC initialised, ended with status 0"
exit $failures
EOF
echo "apt-get install ./$(basename "$deb") man-db, then the station"
if fresh_run 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -qq --no-install-recommends /root/dorvale.deb man-db >/root/apt.log 2>&1 ||
      { tail -20 /root/apt.log; echo "FAIL: the package does not install"; exit 1; }
    sh /root/try-dorvale.sh' </dev/null; then
  echo "chroot check passed ($fresh_suite, minbase)"
else
  echo "chroot check failed"
  exit 1
fi
