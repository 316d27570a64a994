#!/bin/sh
# Installs the Debian packages dorvale needs to build and test, when they
# are missing. Uses sudo when not run as root. With the argument "fuzz" it
# also installs clang and its libFuzzer and sanitizer runtimes, for the fuzz
# targets (scripts/fuzz.sh).
set -e

# build-essential, dpkg-dev, debhelper and lintian: the package test builds
# the .deb with dpkg-buildpackage (which insists on build-essential) and
# checks it; man-db and groff-base: it checks the manual pages. tmux and
# minicom: the benchmarks drive the station in tmux and measure minicom
# beside it (their smoke runs are part of the suite), and the port-lock tests
# run minicom against the station on one port.
PACKAGES="g++ make cmake pkg-config libncurses-dev ncurses-base libgtest-dev build-essential dpkg-dev debhelper lintian man-db groff-base tmux minicom"
# The real AX.25 partner of the end-to-end tests (scripts/direwolf-pair.sh).
PACKAGES="$PACKAGES direwolf pulseaudio pulseaudio-utils libasound2-plugins iproute2"
# The layout check of the sources (scripts/check-format.sh).
PACKAGES="$PACKAGES clang-format"
if [ "$1" = fuzz ]; then
  PACKAGES="$PACKAGES clang-14 libclang-rt-14-dev"
fi

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
else
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
