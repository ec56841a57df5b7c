#!/usr/bin/env bash
# desktop-run.sh: runs a test program inside a private desktop session.
#
#   desktop-run.sh [--tray] [--fake 'KIND ARGS...']... [--timeout SECONDS] [--] PROGRAM [ARGS...]
#   desktop-run.sh tray-host [TINT] (inside a session: becomes the tray host,
#                                   its bar all of colour TINT, 0xRRGGBB)
#
# The session is made of, in this order:
#   1. a private folder (mode 0700), which is also the session's XDG_RUNTIME_DIR
#      and holds a private HOME with its XDG folders;
#   2. a D-Bus session bus of its own, whose only activatable services are the
#      .service files a test puts into $QUARN_DESKTOP_SERVICES;
#   3. an X server (Xvfb, 1920x1080x24, no TCP) on a display it picks itself, so
#      that runs in parallel each get their own display and bus;
#   4. with --tray, trayer as the XEmbed tray host before the program starts;
#   5. each --fake, a fake desktop service of quarn_desktop_fake (for example
#      --fake 'notifications --markup'), logging to $QUARN_DESKTOP_DIR/KIND.log,
#      started before the program and ready once its bus name is owned.
# The program then runs with DISPLAY and DBUS_SESSION_BUS_ADDRESS set, for at
# most SECONDS (default 300). At the end every process started here is stopped
# by its process id, and the folder is removed. The exit status is the
# program's; 124 when it ran out of time, 125 when the session did not start.
#
# The program finds in its environment:
#   QUARN_DESKTOP_DIR       the private folder (logs of the fakes go here)
#   QUARN_DESKTOP_SERVICES  the bus's service folder, for activatable services
#   QUARN_DESKTOP_FAKE      the fakes' program (quarn_desktop_fake KIND ...)
#   QUARN_DESKTOP_RUNNER    this script: "$QUARN_DESKTOP_RUNNER tray-host" starts
#                           the tray host later, or not at all
set -uo pipefail

readonly self=$(readlink -f "$0")
readonly fake_program=${QUARN_DESKTOP_FAKE:-$(dirname "$self")/quarn_desktop_fake}

say() { echo "desktop-run: $*" >&2; }

if [ "${1:-}" = tray-host ]; then
  # The tray host as the desktop tests use it: a panel at the top right that
  # grows with its icons, in the theme's colour, or tinted TINT all over (a
  # "transparent" panel over the session's black root window, its tint
  # opaque). exec, so that the caller's process id is trayer's.
  look=(--transparent false --tint 0x303030)
  [ -n "${2:-}" ] && look=(--transparent true --alpha 0 --tint "$2")
  exec trayer --edge top --align right --widthtype request --height 24 \
    --SetDockType true --SetPartialStrut true "${look[@]}"
fi

usage() {
  echo "usage: desktop-run.sh [--tray] [--fake 'KIND ARGS...']... [--timeout SECONDS] [--] PROGRAM [ARGS...]" >&2
  exit 125
}

tray=0
limit=300
fakes=()
while [ $# -gt 0 ]; do
  case "$1" in
    --tray) tray=1; shift ;;
    --fake) [ $# -ge 2 ] || usage; fakes+=("$2"); shift 2 ;;
    --timeout) [ $# -ge 2 ] || usage; limit=$2; shift 2 ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || usage

pids=()
dir=
# Stops what was started, newest first: a polite TERM, then KILL for whatever
# has not gone after ten seconds.
cleanup() {
  local i pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  [ -n "$dir" ] && rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# Waits up to 120 s for FILE to hold a complete first line while process PID
# lives; prints that line.
first_line_of() {
  local file=$1 pid=$2
  for _ in $(seq 1200); do
    if [ -s "$file" ] && [ "$(tail -c1 "$file" | od -An -c | tr -d ' ')" = '\n' ]; then
      head -n1 "$file"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

dir=$(mktemp -d "${TMPDIR:-/tmp}/quarn-desktop.XXXXXXXX") || { say "cannot make a private folder"; exit 125; }
chmod 0700 "$dir"
mkdir -p "$dir/services" "$dir/home/.config" "$dir/home/.local/share" "$dir/home/.cache"

cat >"$dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$dir</listen>
  <servicedir>$dir/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF

dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile --print-address=1 \
  >"$dir/bus-address" 2>"$dir/dbus.log" &
pids+=($!)
address=$(first_line_of "$dir/bus-address" $!) || { say "the D-Bus session did not start"; cat "$dir/dbus.log" >&2; exit 125; }

Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp -noreset \
  >"$dir/display" 2>"$dir/xvfb.log" &
pids+=($!)
display=$(first_line_of "$dir/display" $!) || { say "the X server did not start"; cat "$dir/xvfb.log" >&2; exit 125; }

export DISPLAY=":$display"
export DBUS_SESSION_BUS_ADDRESS=$address
export XDG_RUNTIME_DIR=$dir
export HOME=$dir/home
export XDG_CONFIG_HOME=$dir/home/.config
export XDG_DATA_HOME=$dir/home/.local/share
export XDG_CACHE_HOME=$dir/home/.cache
export QT_QPA_PLATFORM=xcb
export QUARN_DESKTOP_DIR=$dir
export QUARN_DESKTOP_SERVICES=$dir/services
export QUARN_DESKTOP_FAKE=$fake_program
export QUARN_DESKTOP_RUNNER=$self
unset WAYLAND_DISPLAY SESSION_MANAGER XDG_SESSION_TYPE

if [ "$tray" = 1 ]; then
  "$self" tray-host >"$dir/trayer.log" 2>&1 &
  pids+=($!)
fi

for fake in "${fakes[@]}"; do
  read -r -a words <<<"$fake"
  kind=${words[0]}
  # The fake prints one line once it owns its name on the bus.
  ASAN_OPTIONS=detect_leaks=0 "$fake_program" "${words[@]}" --log "$dir/$kind.log" \
    >"$dir/$kind.ready" 2>"$dir/$kind.err" &
  pids+=($!)
  first_line_of "$dir/$kind.ready" $! >/dev/null || { say "the fake '$fake' did not start"; cat "$dir/$kind.err" >&2; exit 125; }
done

# timeout runs the program in a process group of its own and ends the whole
# group when the time is up, so that what the program started goes with it.
timeout --kill-after=10 "$limit" "$@" &
pids+=($!)
wait $!
status=$?
[ "$status" = 124 ] && say "$1 did not finish within $limit s"
exit "$status"
