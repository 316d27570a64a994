#!/bin/sh
# Runs one fuzz target for DORVALE_FUZZ_SECONDS seconds (10 when unset) over
# its seed corpus, keeping what it finds in WORK_DIR, and prints how many
# inputs it ran. A broken invariant, a crash or a sanitizer report fails
# the run; the input behind it is saved in WORK_DIR/artifacts.
#
# Usage: run_target.sh BINARY FUZZ_DIR NAME WORK_DIR [LIBFUZZER_OPTION...]
set -e
binary=$1 fuzz=$2 name=$3 work=$4
shift 4
seconds=${DORVALE_FUZZ_SECONDS:-10}
mkdir -p "$work/corpus/$name" "$work/artifacts" "$work/logs"
log="$work/logs/$name.log"
[ -f "$fuzz/dict/$name.dict" ] && set -- "$@" -dict="$fuzz/dict/$name.dict"
if "$binary" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/$name-" "$@" \
    "$work/corpus/$name" "$fuzz/corpus/$name" >"$log" 2>&1; then
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "fuzz_$name: $runs inputs in $seconds s"
else
  status=$?
  tail -n 60 "$log"
  echo "fuzz_$name failed (exit $status); the input is in $work/artifacts, the log in $log"
  exit 1
fi
