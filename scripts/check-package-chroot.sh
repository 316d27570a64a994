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
# DEB defaults to the one package in build/package/ (scripts/package.sh
# makes it). Needs root, debootstrap and the Debian archive; takes a few
# minutes, most of it debootstrap. Not part of the test suite.
#
# Environment: SUITE (default bookworm); DEBIAN_MIRROR (default
# debootstrap's own); CHROOT_DIR, a directory to build the system in and
# keep (an existing one that already holds a system is reused), instead of
# a temporary one removed at the end.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
suite=${SUITE:-bookworm}

if [ $# -ge 1 ]; then
  deb=$1
else
  set -- "$top"/build/package/*.deb
  [ $# -eq 1 ] && [ -f "$1" ] || { echo "no single .deb in build/package; run scripts/package.sh" >&2; exit 2; }
  deb=$1
fi
[ -f "$deb" ] || { echo "no such package: $deb" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "run as root (debootstrap and chroot need it)" >&2; exit 2; }
command -v debootstrap >/dev/null || { echo "apt-get install debootstrap first" >&2; exit 2; }

keep=yes
dir=${CHROOT_DIR:-}
if [ -z "$dir" ]; then
  dir=$(mktemp -d /var/tmp/dorvale-chroot.XXXXXX)
  keep=no
fi
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

# Tells whether anything is still mounted at or below the chroot.
mounted_below() {
  awk -v d="$dir" '$2 == d || index($2, d "/") == 1 { found = 1 } END { exit !found }' /proc/mounts
}

# Unmounts what we mounted, deepest first; removes a temporary chroot only
# when nothing of the host is mounted in it any more.
cleanup() {
  for m in dev/pts dev proc; do
    if mountpoint -q "$dir/$m" 2>/dev/null; then umount "$dir/$m" || umount -l "$dir/$m" || true; fi
  done
  if [ $keep = no ]; then
    if mounted_below; then
      echo "left $dir in place: something is still mounted in it" >&2
    else
      rm -rf "$dir"
    fi
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

if [ ! -x "$dir/usr/bin/apt-get" ]; then
  echo "debootstrap --variant=minbase $suite $dir"
  # shellcheck disable=SC2086
  debootstrap --variant=minbase "$suite" "$dir" ${DEBIAN_MIRROR:-} >"$dir.debootstrap.log" 2>&1 ||
    { tail -20 "$dir.debootstrap.log"; echo "debootstrap failed (log: $dir.debootstrap.log)"; exit 1; }
  rm -f "$dir.debootstrap.log"
fi

mount -t proc proc "$dir/proc"
mount --bind /dev "$dir/dev"
mount --bind /dev/pts "$dir/dev/pts"
cp /etc/resolv.conf "$dir/etc/resolv.conf"
cp "$deb" "$dir/tmp/dorvale.deb"

echo "apt-get install ./$(basename "$deb") man-db"
in_chroot() { chroot "$dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
in_chroot sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends /tmp/dorvale.deb man-db' >"$dir/tmp/apt.log" 2>&1 ||
  { tail -20 "$dir/tmp/apt.log"; echo "FAIL: the package does not install"; exit 1; }

cat >"$dir/tmp/try-dorvale.sh" <<'EOF'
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
sed 's|^/dev/ttyUSB0:|/tmp/tnc:|' /usr/share/doc/dorvale/DORV6.DAT >DORV6.DAT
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
grep -q 'PK232 MAILBOX' /tmp/screen || fail "the menu was not drawn"
grep -q 'ECHO OFF' /tmp/sim.log || fail "the TNC was not initialised (no ECHO OFF on the line)"
[ $failures -eq 0 ] && echo "station: menu drawn, TNC initialised, ended with status 0"
exit $failures
EOF
if in_chroot sh /tmp/try-dorvale.sh; then
  echo "chroot check passed ($suite, minbase)"
else
  echo "chroot check failed"
  exit 1
fi
