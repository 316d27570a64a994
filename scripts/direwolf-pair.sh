#!/bin/bash
# Two Direwolf soundcard TNCs that hear each other with no sound hardware:
# the real AX.25 partner of the tests, the benchmarks and ./run.sh --direwolf.
#
#   scripts/direwolf-pair.sh start DIR   start the pair, its files in DIR
#   scripts/direwolf-pair.sh stop DIR    stop it and remove its namespace
#
# A PulseAudio server holds two null sinks, a2b and b2a (44.1 kHz mono, at
# 60% volume). Direwolf A plays into a2b and listens to the monitor of b2a,
# Direwolf B the other way round, each through the ALSA pulse plugin set up
# in an .asoundrc in its own HOME (DIR/a, DIR/b). Both run MODEM 1200.
#
# Direwolf listens on every interface and cannot be told otherwise, so the
# pair lives in a network namespace of its own that has only lo: its AGW
# and KISS ports are reached only from inside (ip netns exec NAME, or
# setns()). That needs root. Ports inside the namespace:
#   A: AGW 8000, KISS 8001      B: AGW 8010, KISS 8011
#
# start returns once both AGW ports take connections and a UI frame has
# crossed each way (a frame sent in the first second after start can be
# lost), and prints what callers need, as in DIR/pair.env:
#   NETNS=... AGW_A=8000 AGW_B=8010 KISS_A=8001 KISS_B=8011
# Logs: DIR/pulse.log, DIR/a/direwolf.log, DIR/b/direwolf.log.
#
# With DIREWOLF_PAIR_LOCK=FILE, a lock its caller holds on FILE (flock),
# the pair is stopped as soon as that lock is let go: so a test process
# killed by a timeout, which never runs its own stop, takes its pair with
# it.
#
# The environment may set DIREWOLF_RETRY and DIREWOLF_FRACK (seconds) for
# both TNCs; left unset, Direwolf's own defaults hold (a connect to a call
# nobody answers then fails after about 50 s; RETRY 3 with FRACK 2 after
# about 9 s).
#
# Exit status: 0 started or stopped; 77 the pair cannot run on this machine
# (not root, no ip, a package missing, no namespace), the reason on stderr;
# 1 it should have started and did not, with the logs' ends on stderr.
set -u

AGW_A=8000 KISS_A=8001 AGW_B=8010 KISS_B=8011
START_SECONDS=${DIREWOLF_PAIR_TIMEOUT:-60}

die() { echo "direwolf-pair: $*" >&2; exit 1; }
skip() { echo "direwolf-pair: skipped: $*" >&2; exit 77; }

usage() {
  echo "usage: $0 start DIR | stop DIR" >&2
  exit 2
}

# Refuses to start where the pair cannot run, saying why.
check_machine() {
  [ "$EUID" -eq 0 ] || skip "needs root for a network namespace of its own"
  command -v ip >/dev/null || skip "no ip command (package iproute2)"
  command -v direwolf >/dev/null || skip "no direwolf (package direwolf)"
  command -v pulseaudio >/dev/null || skip "no pulseaudio (package pulseaudio)"
  command -v pactl >/dev/null || skip "no pactl (package pulseaudio-utils)"
  compgen -G "/usr/lib/*/alsa-lib/libasound_module_pcm_pulse.so" >/dev/null \
    || skip "no ALSA pulse plugin (package libasound2-plugins)"
}

# Milliseconds since the epoch.
ms_now() { echo $(($(date +%s%N) / 1000000)); }

# Runs a command inside the pair's namespace.
in_ns() { ip netns exec "$NETNS" "$@"; }

# Starts a program in the namespace in the background, its pid in $1.
spawn() {
  local pidfile=$1 log=$2
  shift 2
  # The shell writes its own pid and then becomes the program, so the pid
  # is the program's whatever ip and setsid do.
  # shellcheck disable=SC2016
  setsid ip netns exec "$NETNS" sh -c 'echo $$ > "$0"; exec "$@"' "$pidfile" "$@" \
    </dev/null >"$log" 2>&1 &
}

# Waits until file $1 holds a pid.
wait_pidfile() {
  local i
  for i in $(seq 100); do
    [ -s "$1" ] && return 0
    sleep 0.05
  done
  return 1
}

# True while the process whose pid is in file $1 runs.
alive() { [ -s "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }

# An AGW frame as printf octal escapes: kind, from, to, data. Port 0, PID
# 0xF0; the calls NUL-padded to 10 bytes, the length little-endian.
agw_frame() {
  local kind=$1 from=$2 to=$3 data=$4 out="" i call n=${#4}
  out='\0\0\0\0'"$kind"'\0\360\0'
  for call in "$from" "$to"; do
    out="$out$call"
    for ((i = ${#call}; i < 10; i++)); do out="$out\\0"; done
  done
  out="$out$(printf '\\%03o\\%03o\\%03o\\%03o' $((n & 255)) $((n >> 8 & 255)) 0 0)"
  out="$out"'\0\0\0\0'"$data"
  printf '%s' "$out"
}

# Sends one UI frame from the TNC on AGW port $1.
send_ui() {
  local port=$1 from=$2 to=$3 text=$4 frame
  frame=$(agw_frame M "$from" "$to" "$text")
  # shellcheck disable=SC2016
  in_ns bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$0" && printf "$1" >&3 && sleep 0.2' \
    "$port" "$frame" 2>/dev/null
}

# True once AGW port $1 takes a connection.
agw_open() {
  # shellcheck disable=SC2016
  in_ns bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$0"' "$1" 2>/dev/null
}

# Sends a UI frame from one TNC until the other's log shows it heard it.
cross() {
  local port=$1 log=$2 from=$3 to=$4 text=$5 deadline=$6
  while [ "$(date +%s)" -lt "$deadline" ]; do
    send_ui "$port" "$from" "$to" "$text"
    for _ in $(seq 30); do
      grep -q "$text" "$log" 2>/dev/null && return 0
      sleep 0.1
    done
  done
  return 1
}

# Shows the ends of the logs after a failed start, then stops what started.
fail_start() {
  echo "direwolf-pair: $*" >&2
  for log in "$DIR/pulse.log" "$DIR/a/direwolf.log" "$DIR/b/direwolf.log"; do
    [ -f "$log" ] && { echo "--- $log" >&2; tail -n 15 "$log" >&2; }
  done
  stop_pair
  exit 1
}

# Writes an instance's .asoundrc and Direwolf configuration.
write_instance() {
  local name=$1 rx=$2 tx=$3 agw=$4 kiss=$5 call=$6 home="$DIR/$1"
  mkdir -p "$home"
  cat >"$home/.asoundrc" <<EOF
# Direwolf $name: it hears the other TNC's sink and plays into its own.
pcm.pair_rx { type pulse server "unix:$SOCKET" device "$rx.monitor" }
pcm.pair_tx { type pulse server "unix:$SOCKET" device "$tx" }
EOF
  {
    echo "ADEVICE pair_rx pair_tx"
    echo "ARATE 44100"
    echo "ACHANNELS 1"
    echo "CHANNEL 0"
    echo "MYCALL $call"
    echo "MODEM 1200"
    echo "AGWPORT $agw"
    echo "KISSPORT $kiss"
    [ -n "${DIREWOLF_RETRY:-}" ] && echo "RETRY $DIREWOLF_RETRY"
    [ -n "${DIREWOLF_FRACK:-}" ] && echo "FRACK $DIREWOLF_FRACK"
  } >"$home/direwolf.conf"
}

start_pair() {
  check_machine
  mkdir -p "$DIR" || die "cannot make $DIR"
  DIR=$(cd "$DIR" && pwd)
  [ -f "$DIR/pair.env" ] && die "a pair already runs from $DIR (stop it first)"
  NETNS="dvpair-$$-$(date +%s%N | tail -c 7)"
  ip netns add "$NETNS" 2>"$DIR/netns.err" || skip "cannot make a network namespace: $(cat "$DIR/netns.err")"
  ip -n "$NETNS" link set lo up || { ip netns del "$NETNS"; skip "cannot bring up lo in a namespace"; }
  # A unix socket's path must be short; a deep DIR gets one under /tmp.
  SOCKDIR="$DIR/pulse"
  if [ ${#SOCKDIR} -gt 90 ]; then SOCKDIR=$(mktemp -d /tmp/dvpair.XXXXXX); fi
  mkdir -p "$SOCKDIR" "$DIR/pulse-home"
  chmod 700 "$SOCKDIR" "$DIR/pulse-home"
  SOCKET="$SOCKDIR/native"
  cat >"$DIR/pair.env" <<EOF
NETNS=$NETNS
AGW_A=$AGW_A
AGW_B=$AGW_B
KISS_A=$KISS_A
KISS_B=$KISS_B
SOCKDIR=$SOCKDIR
EOF
  local begun deadline
  begun=$(ms_now)
  deadline=$(($(date +%s) + START_SECONDS))

  cat >"$DIR/pulse.pa" <<EOF
load-module module-native-protocol-unix socket=$SOCKET auth-anonymous=1
load-module module-null-sink sink_name=a2b rate=44100 channels=1
load-module module-null-sink sink_name=b2a rate=44100 channels=1
set-sink-volume a2b 39322
set-sink-volume b2a 39322
EOF
  HOME="$DIR/pulse-home" XDG_RUNTIME_DIR="$SOCKDIR" PULSE_RUNTIME_PATH="$SOCKDIR" \
    PULSE_STATE_PATH="$DIR/pulse-home" \
    spawn "$DIR/pulse.pid" "$DIR/pulse.log" pulseaudio -n -F "$DIR/pulse.pa" \
    --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disallow-exit \
    --disallow-module-loading --log-target=stderr
  wait_pidfile "$DIR/pulse.pid" || fail_start "PulseAudio did not start"
  until PULSE_SERVER="unix:$SOCKET" pactl list short sinks 2>/dev/null | grep -q b2a; do
    alive "$DIR/pulse.pid" || fail_start "PulseAudio ended"
    [ "$(date +%s)" -lt "$deadline" ] || fail_start "PulseAudio's sinks did not appear"
    sleep 0.05
  done

  write_instance a b2a a2b "$AGW_A" "$KISS_A" N0DWA
  write_instance b a2b b2a "$AGW_B" "$KISS_B" N0DWB
  # The modems run ahead of whatever else loads the machine (a build, the
  # other tests): a demodulator that falls behind loses frames, and a link
  # state machine that falls behind resets links.
  for s in a b; do
    (cd "$DIR/$s" && HOME="$DIR/$s" \
      spawn "$DIR/$s/direwolf.pid" "$DIR/$s/direwolf.log" nice -n -10 direwolf -c direwolf.conf -t 0)
  done
  for s in a b; do wait_pidfile "$DIR/$s/direwolf.pid" || fail_start "Direwolf $s did not start"; done
  for port in $AGW_A $AGW_B; do
    until agw_open "$port"; do
      for s in a b; do alive "$DIR/$s/direwolf.pid" || fail_start "Direwolf $s ended"; done
      [ "$(date +%s)" -lt "$deadline" ] || fail_start "AGW port $port takes no connection"
      sleep 0.05
    done
  done
  local open
  open=$(ms_now)
  # What is sent in the first second is often lost on the way.
  sleep 1
  cross "$AGW_A" "$DIR/b/direwolf.log" PAIRA PAIRB "pair check a to b" "$deadline" \
    || fail_start "no frame from A reached B"
  cross "$AGW_B" "$DIR/a/direwolf.log" PAIRB PAIRA "pair check b to a" "$deadline" \
    || fail_start "no frame from B reached A"
  local crossed
  crossed=$(ms_now)
  echo "AGW ports open after $((open - begun)) ms, a frame across each way after" \
    "$((crossed - begun)) ms" >"$DIR/started"
  watch_owner
  grep -v '^SOCKDIR=' "$DIR/pair.env"
}

# With DIREWOLF_PAIR_LOCK set, leaves a watcher behind that waits for the
# caller's lock (a blocking flock, no polling) and then stops the pair; a
# pair stopped already makes its stop do nothing.
watch_owner() {
  [ -n "${DIREWOLF_PAIR_LOCK:-}" ] || return 0
  command -v flock >/dev/null || return 0
  setsid flock "$DIREWOLF_PAIR_LOCK" bash "$0" stop "$DIR" </dev/null >/dev/null 2>&1 &
}

# Stops every process of the pair and removes its namespace; quiet when
# there is nothing to stop.
stop_pair() {
  [ -f "$DIR/pair.env" ] || return 0
  NETNS=$(sed -n 's/^NETNS=//p' "$DIR/pair.env")
  SOCKDIR=$(sed -n 's/^SOCKDIR=//p' "$DIR/pair.env")
  local pids=""
  for f in "$DIR/a/direwolf.pid" "$DIR/b/direwolf.pid" "$DIR/pulse.pid"; do
    [ -s "$f" ] && pids="$pids $(cat "$f")"
  done
  # Anything else left in the namespace was started there for the pair.
  [ -n "$NETNS" ] && pids="$pids $(ip netns pids "$NETNS" 2>/dev/null | tr '\n' ' ')"
  # shellcheck disable=SC2086
  [ -n "${pids// /}" ] && kill $pids 2>/dev/null
  for _ in $(seq 50); do
    local left=""
    for p in $pids; do kill -0 "$p" 2>/dev/null && left="$left $p"; done
    [ -z "$left" ] && break
    sleep 0.1
  done
  # shellcheck disable=SC2086
  [ -n "${left:-}" ] && kill -KILL $left 2>/dev/null
  [ -n "$NETNS" ] && ip netns del "$NETNS" 2>/dev/null
  case "$SOCKDIR" in /tmp/dvpair.*) rm -rf "$SOCKDIR" ;; esac
  rm -f "$DIR/pair.env" "$DIR"/*.pid "$DIR"/[ab]/direwolf.pid
}

[ $# -eq 2 ] || usage
DIR=$2
case "$1" in
  start) start_pair ;;
  stop) stop_pair ;;
  *) usage ;;
esac
