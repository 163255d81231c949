#!/usr/bin/env bash
# Runs CMD inside a private desktop session, so that nothing reaches the machine's own:
# fresh HOME and XDG folders, a private D-Bus session bus, an unlocked gnome-keyring
# (secrets only), an Xvfb display on a free number, and optionally openbox as window
# manager, or a Wayland compositor instead of both. Everything is stopped and removed on
# exit; CMD's exit code is passed through.
#
#   bash tools/with-session.sh [--wm] [--nolock] [--wayland] [--screen WxHxD] CMD [ARGS...]
#
#   --wm       start openbox and wait until it manages the screen
#   --nolock   start Xvfb with -nolock (inside namespaces with a private /tmp/.X11-unix)
#   --wayland  no X server: Weston's headless back end with its desktop shell, and
#              GDK_BACKEND=wayland (--wm and --nolock then do nothing)
#
# CMD sees KAVRO_TEST_SESSION=1, KAVRO_SESSION_DIR (the session's folder) and TMPDIR (a
# temporary folder inside it, so that what tests make there goes with the session).
set -uo pipefail

if [ "${1:-}" = "__inside-bus" ]; then
  # Second stage, run by dbus-run-session: unlock the keyring, then run CMD.
  shift
  # A fresh login keyring is created with this password; the daemon forks and stays.
  keyring_env=$(printf %s "${KAVRO_KEYRING_PASSWORD:-kavro-test}" |
    gnome-keyring-daemon --unlock --components=secrets 2>"$KAVRO_SESSION_DIR/keyring.log") || {
    echo "with-session: gnome-keyring-daemon failed:" >&2
    cat "$KAVRO_SESSION_DIR/keyring.log" >&2
    exit 70
  }
  while IFS= read -r line; do
    case "$line" in *=*) export "${line?}" ;; esac
  done <<<"$keyring_env"
  unset KAVRO_KEYRING_PASSWORD
  # The daemon forks before it owns its bus name; a client asking earlier would have the
  # bus start a second daemon.
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q 'boolean true' && break
    sleep 0.05
  done
  "$@"
  exit $?
fi

wm=0
nolock=0
wayland=0
screen=1920x1080x24
while [ $# -gt 0 ]; do
  case "$1" in
    --wm) wm=1; shift ;;
    --nolock) nolock=1; shift ;;
    --wayland) wayland=1; shift ;;
    --screen) screen=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "usage: with-session.sh [--wm] [--nolock] [--wayland] [--screen WxHxD] CMD [ARGS...]" >&2
  exit 64
fi

session_dir=$(mktemp -d "${TMPDIR:-/tmp}/kavro-session.XXXXXX") || exit 70
chmod 700 "$session_dir"
xvfb_pid=""
wm_pid=""
weston_pid=""

# Processes of this session: those whose environment names its runtime folder. The
# keyring daemon forks away from us (it normally ends with the bus); anything left over
# is found this way and stopped by its id.
session_pids() {
  local env_file pid
  for env_file in /proc/[0-9]*/environ; do
    pid=${env_file#/proc/}
    pid=${pid%/environ}
    [ "$pid" = "$$" ] && continue
    if tr '\0' '\n' 2>/dev/null <"$env_file" | grep -qxF "XDG_RUNTIME_DIR=$session_dir/runtime"; then
      echo "$pid"
    fi
  done
}

cleanup() {
  local pids pid
  pids=$(session_pids)
  [ -n "$wm_pid" ] && pids="$pids $wm_pid"
  [ -n "$xvfb_pid" ] && pids="$pids $xvfb_pid"
  [ -n "$weston_pid" ] && pids="$pids $weston_pid"
  for pid in $pids; do kill -TERM "$pid" 2>/dev/null; done
  for _ in $(seq 50); do
    local alive=0
    for pid in $pids; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ $alive -eq 0 ] && break
    sleep 0.1
  done
  for pid in $pids; do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$session_dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

export HOME="$session_dir/home"
export XDG_CONFIG_HOME="$session_dir/config"
export XDG_DATA_HOME="$session_dir/data"
export XDG_CACHE_HOME="$session_dir/cache"
export XDG_STATE_HOME="$session_dir/state"
export XDG_RUNTIME_DIR="$session_dir/runtime"
export TMPDIR="$session_dir/tmp"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
export KAVRO_SESSION_DIR="$session_dir"
export KAVRO_TEST_SESSION=1
# Nothing of the caller's session may be reached.
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY XAUTHORITY GNOME_KEYRING_CONTROL \
  SSH_AUTH_SOCK SESSION_MANAGER XDG_SESSION_ID DESKTOP_SESSION
# GTK's accessibility bridge looks for a bus that only some machines have (at-spi2-core)
# and warns on stderr when it is missing; the session is the same everywhere without it.
export NO_AT_BRIDGE=1

start_weston() {
  local width=${screen%%x*} rest=${screen#*x}
  local height=${rest%%x*}
  # No panel, animation or idle lock: the whole output is the work area, and nothing on
  # the screen changes by itself.
  cat >"$session_dir/weston.ini" <<'EOF'
[core]
idle-time=0
[shell]
panel-position=none
locking=false
animation=none
close-animation=none
startup-animation=none
focus-animation=none
background-color=0xff404040
EOF
  # --debug makes the screenshooter available (to the session's own clients only).
  weston --backend=headless-backend.so --use-pixman --width="$width" --height="$height" \
    --socket=wayland-kavro --config="$session_dir/weston.ini" --idle-time=0 --debug \
    </dev/null >"$session_dir/weston.log" 2>&1 &
  weston_pid=$!
  # Ready once its socket is there.
  for _ in $(seq 200); do
    [ -S "$XDG_RUNTIME_DIR/wayland-kavro" ] && break
    kill -0 "$weston_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ ! -S "$XDG_RUNTIME_DIR/wayland-kavro" ]; then
    echo "with-session: weston did not start:" >&2
    cat "$session_dir/weston.log" >&2
    exit 70
  fi
  export WAYLAND_DISPLAY=wayland-kavro GDK_BACKEND=wayland
}

start_x() {
  # Xvfb picks a free display number itself and writes it once it accepts connections.
  xvfb_args=(-displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset)
  [ $nolock -eq 1 ] && xvfb_args+=(-nolock)
  Xvfb "${xvfb_args[@]}" 3>"$session_dir/display" </dev/null >"$session_dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 200); do
    [ -s "$session_dir/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  display=$(tr -dc 0-9 <"$session_dir/display")
  if [ -z "$display" ]; then
    echo "with-session: Xvfb did not start:" >&2
    cat "$session_dir/xvfb.log" >&2
    exit 70
  fi
  export DISPLAY=":$display"

  if [ $wm -eq 1 ]; then
    openbox --sm-disable </dev/null >"$session_dir/openbox.log" 2>&1 &
    wm_pid=$!
    # The window manager is in charge once it names its check window on the root window.
    for _ in $(seq 200); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
      kill -0 "$wm_pid" 2>/dev/null || break
      sleep 0.05
    done
    if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
      echo "with-session: openbox did not start:" >&2
      cat "$session_dir/openbox.log" >&2
      exit 70
    fi
  fi
}

if [ $wayland -eq 1 ]; then start_weston; else start_x; fi

# Not exec: the traps above must run after CMD ends.
dbus-run-session -- bash "${BASH_SOURCE[0]}" __inside-bus "$@"
exit $?
