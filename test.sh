#!/bin/sh
# Builds dorvale and runs every test (unit tests and end-to-end tests that
# drive the program in a pseudo-terminal against the PK-232 simulator).
set -e
cd "$(dirname "$0")"
sh scripts/build.sh
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 300
