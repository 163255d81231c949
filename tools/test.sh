#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test inside a private
# session (display, D-Bus, keyring), so that nothing reaches the machine's own. The tests
# get a /tmp of their own where the system allows it (root: a private mount namespace);
# anything a run leaves in /tmp fails it. A run of every test (no CTest arguments) also runs
# the sanitizer builds and the fuzzers (tools/sanitize.sh) beside it, and the Windows
# cross-build with its tests under Wine (tools/windows.sh) after it; KAVRO_SANITIZERS=0 and
# KAVRO_WINDOWS=0 leave them out.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" != "__run" ]; then
  bash tools/install-deps.sh
  if [ "$(id -u)" -eq 0 ] && unshare --mount --propagation private true 2>/dev/null; then
    exec unshare --mount --propagation private bash "$0" __run private "$@"
  fi
  exec bash "$0" __run shared "$@"
fi
shift
if [ "$1" = private ]; then
  mount -t tmpfs -o mode=1777 tmpfs /tmp
  export TMPDIR=/tmp
fi
shift

# Entries of /tmp, but the X11 socket folder that any X server makes and shares.
tmp_entries() { find /tmp -mindepth 1 -maxdepth 1 ! -name .X11-unix -printf '%f\n' 2>/dev/null | sort; }
before=$(tmp_entries)
sanitizers=
if (($# == 0)) && [ "${KAVRO_SANITIZERS:-1}" != 0 ]; then
  bash tools/sanitize.sh &
  sanitizers=$!
fi
status=0
if bash tools/build.sh; then
  bash tools/with-session.sh ctest --test-dir build --no-label-summary --output-on-failure --parallel "$(nproc)" "$@" || status=$?
else
  status=1
fi
if [ -n "$sanitizers" ]; then
  wait "$sanitizers" || status=1
fi
# The Windows targets and their tests under Wine, on a run of every test; inside the same
# /tmp, so that what they leave is found too.
if (($# == 0)) && [ "${KAVRO_WINDOWS:-1}" != 0 ]; then
  bash tools/windows.sh || status=1
fi
left=$(comm -13 <(printf '%s\n' "$before") <(tmp_entries) | sed '/^$/d')
if [ -n "$left" ]; then
  echo "test.sh: the tests left these in /tmp:" >&2
  printf '  %s\n' $left >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
