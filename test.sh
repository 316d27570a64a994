#!/bin/sh
# Builds dorvale and runs every test (unit tests and end-to-end tests that
# drive the program in a pseudo-terminal against the PK-232 simulator), then
# builds the fuzz targets and runs each of them for a short while. Before
# the tests, every C++ file must be laid out as .clang-format says.
set -e
cd "$(dirname "$0")"
sh scripts/build.sh
sh scripts/check-format.sh
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600
sh scripts/fuzz.sh "${DORVALE_FUZZ_SECONDS:-15}"
