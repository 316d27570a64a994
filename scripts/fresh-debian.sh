# Shell functions for the scripts that try the project on a fresh, minimal
# Debian (check-fresh.sh, check-package-chroot.sh); sourced, not run.
#
# The base system, made once by debootstrap --variant=minbase, is kept as a
# tarball in CACHE_DIR (default /var/cache/dorvale-check-fresh) beside the
# packages apt fetched, so that later runs skip debootstrap and most
# downloads; each run unpacks the tarball afresh and so starts from the
# same pristine system. FRESH_BASE=yes makes the base again; SUITE (default
# bookworm) and DEBIAN_MIRROR (default debootstrap's own) say which.

fresh_suite=${SUITE:-bookworm}
fresh_cache=${CACHE_DIR:-/var/cache/dorvale-check-fresh}

# Stops unless the script runs as root with the tools it needs.
fresh_require() {
  [ "$(id -u)" -eq 0 ] || { echo "run as root (debootstrap, mounts and chroot need it)" >&2; exit 2; }
  for tool in debootstrap unshare chroot "$@"; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install debootstrap util-linux $*)" >&2; exit 2; }
  done
}

# Unpacks a pristine base system into a new directory, made by debootstrap
# first when there is none in the cache yet, and sets fresh_dir to it.
# The directory goes when the script ends, unless KEEP=yes.
fresh_unpack() {
  mkdir -p "$fresh_cache/archives/partial"
  base=$fresh_cache/$fresh_suite-minbase.tar
  if [ ! -f "$base" ] || [ -n "${FRESH_BASE:-}" ]; then
    new=$(mktemp -d "$fresh_cache/$fresh_suite.XXXXXX")
    echo "debootstrap --variant=minbase $fresh_suite (once; kept in $base)"
    # shellcheck disable=SC2086
    if ! debootstrap --variant=minbase --cache-dir="$fresh_cache/archives" "$fresh_suite" "$new" \
        ${DEBIAN_MIRROR:-} >"$new.log" 2>&1; then
      tail -20 "$new.log"
      rm -rf "$new"
      echo "debootstrap failed (log: $new.log)"
      exit 1
    fi
    tar -C "$new" --numeric-owner -cf "$base.new" .
    mv "$base.new" "$base"
    rm -rf "$new" "$new.log"
  fi
  fresh_dir=$(mktemp -d /var/tmp/dorvale-fresh.XXXXXX)
  trap fresh_cleanup EXIT
  trap 'exit 130' INT TERM HUP
  tar -C "$fresh_dir" --numeric-owner -xpf "$base"
  chmod 755 "$fresh_dir"  # its root, open to all as a machine's is
  cp /etc/resolv.conf "$fresh_dir/etc/resolv.conf"
}

fresh_cleanup() {
  status=$?
  # A signal ends the run: unshare passes SIGTERM on to the namespace's
  # first process, which ignores it, so unshare is killed outright and that
  # process, and every other in the namespace, with it.
  if [ -n "${fresh_pid:-}" ]; then
    kill -KILL "$fresh_pid" 2>/dev/null || true
    wait "$fresh_pid" 2>/dev/null || true
  fi
  if [ "${KEEP:-}" = yes ]; then
    echo "the system is kept in $fresh_dir"
  else
    rm -rf "$fresh_dir"
  fi
  exit $status
}

# Runs a shell command as root in the system, with a bare environment, in
# a mount and PID namespace of its own: the mounts are gone and no process
# outlives it, whatever way it ends. The system's root is made a mount
# point, as a machine's is (a test may mount a tmpfs in a private namespace
# of its own), and it gets /proc, /sys, /dev, /dev/pts, a tmpfs /dev/shm
# and /tmp, and the package cache. Run in the background and waited for,
# so that a signal to the script takes effect at once.
fresh_run() {
  # shellcheck disable=SC2016
  unshare --mount --propagation private --pid --fork --kill-child sh -c '
    set -e
    d=$1
    mount --bind "$d" "$d"
    mount -t proc proc "$d/proc"
    mount -t sysfs sysfs "$d/sys"
    mount --bind /dev "$d/dev"
    mount --bind /dev/pts "$d/dev/pts"
    mount -t tmpfs -o mode=1777 tmpfs "$d/dev/shm"
    mount -t tmpfs -o mode=1777 tmpfs "$d/tmp"
    mount --bind "$2" "$d/var/cache/apt/archives"
    exec chroot "$d" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 sh -c "$3"' \
    sh "$fresh_dir" "$fresh_cache/archives" "$1" &
  fresh_pid=$!
  fresh_status=0
  wait "$fresh_pid" || fresh_status=$?
  fresh_pid=""
  return $fresh_status
}
