#!/bin/sh
# Runs the README's test command (./test.sh) as root on a fresh, minimal
# Debian, as a new machine or CI would: debootstrap --variant=minbase,
# a clean clone of the committed tree in /root/dorvale, /proc, /sys, /dev,
# /dev/pts and a tmpfs /tmp mounted, and nothing else installed beforehand:
# ./test.sh itself has to install every tool it needs. Prints the time it
# took, its result and the tests it skipped.
#
#   sudo scripts/check-fresh.sh
#
# The base system and apt's packages are cached (see fresh-debian.sh:
# CACHE_DIR, FRESH_BASE, SUITE, DEBIAN_MIRROR); KEEP=yes leaves the system
# in place after the run. Needs root, debootstrap, git and the Debian archive.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/fresh-debian.sh"
fresh_require git
git -C "$top" rev-parse --verify -q HEAD >/dev/null || { echo "$top is not a git checkout" >&2; exit 2; }

fresh_unpack
log=$fresh_dir.log
git clone -q "$top" "$fresh_dir/root/dorvale"
echo "fresh $fresh_suite in $fresh_dir: $(git -C "$fresh_dir/root/dorvale" log -1 --format='%h %s')"

echo "./test.sh as root in the chroot (log: $log)"
start=$(date +%s)
status=0
fresh_run 'cd /root/dorvale && ./test.sh' </dev/null >"$log" 2>&1 || status=$?
took=$(($(date +%s) - start))
elapsed=$(printf '%dm%02ds' $((took / 60)) $((took % 60)))

# ctest lists what did not run at the end of each of its runs.
skipped=$(sed -n 's/^ *[0-9]* - \(.*\) (Skipped)$/\1/p' "$log")
if [ -n "$skipped" ]; then
  echo "skipped:"
  printf '%s\n' "$skipped" | sed 's/^/  /'
else
  echo "skipped: none"
fi
if [ $status -eq 0 ]; then
  echo "PASS: ./test.sh on a fresh $fresh_suite (minbase, root) in $elapsed"
else
  tail -40 "$log"
  echo "FAIL: ./test.sh on a fresh $fresh_suite (minbase, root) ended with status $status after $elapsed (log: $log)"
fi
exit $status
