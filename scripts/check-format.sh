#!/bin/sh
# Checks that every C++ source and header of the program, the simulator,
# the tests, the benchmarks and the fuzz targets is laid out as
# .clang-format says; prints what differs and fails otherwise. Fix a file
# with: clang-format -i FILE
set -e
cd "$(dirname "$0")/.."
format=$(command -v clang-format || command -v clang-format-14 || true)
if [ -z "$format" ]; then
  echo "check-format: clang-format is missing (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
find src tests tools bench fuzz -type f \( -name '*.cc' -o -name '*.h' \) -print0 |
  xargs -0 "$format" --dry-run -Werror
