#!/bin/sh
# Copies the project's sources into DIR (made if missing): the files git
# tracks, and new ones it does not ignore, as they are in the work tree;
# outside a git checkout, everything but the build and station directories.
# Builds from the copy write nothing beside the checkout.
#
#   scripts/copy-sources.sh DIR
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
dest=${1:?usage: copy-sources.sh DIR}
mkdir -p "$dest"
if command -v git >/dev/null 2>&1 && git -C "$top" rev-parse --git-dir >/dev/null 2>&1; then
  # Tracked files deleted in the work tree are left out.
  git -C "$top" ls-files -z --cached --others --exclude-standard |
    (cd "$top" && xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\n" "$f"; done; :' sh) |
    tar -C "$top" -cf - --no-recursion -T - | tar -C "$dest" -xf -
else
  tar -C "$top" -cf - --exclude=./.git --exclude='./build*' --exclude=./station --exclude=./station-tcp . |
    tar -C "$dest" -xf -
fi
