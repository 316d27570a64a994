#!/bin/sh
# Builds the Debian package, build/package/dorvale_*.deb, the Debian way:
# dpkg-buildpackage -us -uc -b on a copy of the sources in build/package/src
# (so nothing is written beside the checkout). The package's own run of the
# test suite is left out unless DEB_BUILD_OPTIONS says otherwise (./test.sh
# runs it). Install the package with: sudo apt install ./build/package/dorvale_*.deb
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
rm -rf build/package
sh scripts/copy-sources.sh build/package/src
(cd build/package/src &&
  DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS-"nocheck parallel=$(nproc)"} dpkg-buildpackage -us -uc -b) \
  >build/package/build.log 2>&1 || { tail -40 build/package/build.log; exit 1; }
rm -rf build/package/src
for deb in build/package/dorvale_*.deb; do echo "$deb"; done
