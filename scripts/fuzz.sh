#!/bin/sh
# Builds the fuzz targets with clang into build-fuzz/ and runs each of them
# for SECONDS seconds (default 600), all at once, then prints how many
# inputs each ran. Inputs that reach new code are kept in
# build-fuzz/fuzz-work/corpus, so a later run goes on from there; the input
# behind a failure is saved in build-fuzz/fuzz-work/artifacts. Run a target
# on one saved input to see the failure again:
#   build-fuzz/fuzz_line_input build-fuzz/fuzz-work/artifacts/line_input-crash-...
#
# Usage: scripts/fuzz.sh [SECONDS]
set -e
cd "$(dirname "$0")/.."
seconds=${1:-600}
sh scripts/install-deps.sh fuzz
cmake -S . -B build-fuzz -DDORVALE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target fuzz -j "$(nproc)"
status=0
DORVALE_FUZZ_SECONDS=$seconds ctest --test-dir build-fuzz -L fuzz --output-on-failure \
  -j "$(nproc)" --timeout "$((seconds + 300))" || status=$?

printf '\n%-20s %14s %10s %12s\n' target inputs inputs/s "peak MB"
for log in build-fuzz/fuzz-work/logs/*.log; do
  name=$(basename "$log" .log)
  field() { sed -n "s/^stat::$1: *//p" "$log"; }
  printf '%-20s %14s %10s %12s\n' "fuzz_$name" "$(field number_of_executed_units)" \
    "$(field average_exec_per_sec)" "$(field peak_rss_mb)"
done
exit $status
