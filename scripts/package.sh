#!/bin/sh
# Builds dorvale and its Debian package, build/package/dorvale_*.deb.
# Install it with: sudo apt install ./build/package/dorvale_*.deb
set -e
cd "$(dirname "$0")/.."
sh scripts/build.sh
rm -rf build/package
cpack -G DEB --config build/CPackConfig.cmake -B build/package >/dev/null
for deb in build/package/*.deb; do echo "$deb"; done
