#!/usr/bin/env bash
# Runs CMD with a Secret Service of its own: a private D-Bus session bus, fresh HOME and
# XDG folders, and gnome-keyring unlocked from a test password. Inside a session made by
# with-session.sh (KAVRO_TEST_SESSION=1) the keyring is already there: CMD runs directly.
#
# With --private, CMD always gets a keyring of its own (for tests that must use the
# product's own entry and so cannot share a keyring with tests running beside them).
#
#   bash tools/with-keyring.sh [--private] CMD [ARGS...]
set -uo pipefail

if [ "${1:-}" = "__inside-bus" ]; then
  shift
  keyring_env=$(printf %s test | gnome-keyring-daemon --unlock --components=secrets 2>"$KEYRING_DIR/keyring.log") || {
    echo "with-keyring: gnome-keyring-daemon failed:" >&2
    cat "$KEYRING_DIR/keyring.log" >&2
    exit 70
  }
  while IFS= read -r line; do
    case "$line" in *=*) export "${line?}" ;; esac
  done <<<"$keyring_env"
  "$@"
  status=$?
  # The daemon forked away from the bus; ours is the one with our runtime folder.
  for env_file in /proc/[0-9]*/environ; do
    pid=${env_file#/proc/}
    pid=${pid%/environ}
    case "$(cat "/proc/$pid/comm" 2>/dev/null)" in gnome-keyring-d*) ;; *) continue ;; esac
    if tr '\0' '\n' 2>/dev/null <"$env_file" | grep -qxF "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR"; then
      kill -TERM "$pid" 2>/dev/null
    fi
  done
  exit $status
fi

private=0
if [ "${1:-}" = "--private" ]; then
  private=1
  shift
fi
if [ $private -eq 0 ] && [ "${KAVRO_TEST_SESSION:-}" = 1 ] && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec "$@"
fi

KEYRING_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kavro-keyring.XXXXXX") || exit 70
chmod 700 "$KEYRING_DIR"
trap 'rm -rf "$KEYRING_DIR"' EXIT
export KEYRING_DIR
export HOME="$KEYRING_DIR/home" XDG_DATA_HOME="$KEYRING_DIR/data" \
  XDG_CONFIG_HOME="$KEYRING_DIR/config" XDG_RUNTIME_DIR="$KEYRING_DIR/runtime"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL
dbus-run-session -- bash "${BASH_SOURCE[0]}" __inside-bus "$@"
exit $?
