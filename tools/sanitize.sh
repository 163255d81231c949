#!/usr/bin/env bash
# The sanitizer runs, each in a build folder of its own and all at once:
#   asan  every unit and end-to-end test built with AddressSanitizer and
#         UndefinedBehaviorSanitizer (build-asan/); leaks are looked for in the sign-in
#         tests, whose code owns all it allocates (GTK and WebKit keep theirs until exit)
#   tsan  the threaded units built with ThreadSanitizer (build-tsan/); a report fails unless
#         each of its accesses lies in a library of tools/sanitizers/tsan-foreign.txt
#   fuzz  every fuzz target over its corpus and for 20 s (tools/fuzz.sh, build-fuzz/)
# Usage: tools/sanitize.sh [asan] [tsan] [fuzz]   (all three when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
parts=("$@")
((${#parts[@]})) || parts=(asan tsan fuzz)
jobs=$(nproc)
supp="$PWD/tools/sanitizers"

# Sign-in tests: the shared sign-in library's, the start-up hand-off's and the modes'.
SIGNIN_TESTS='^kavro_signin_(record|secret|url|dir|net|vault|operations|startup)_test$|^kavro_cli_modes_test$|^kavro_signin_(record|stamp)_fuzz$'
# Threaded units: the runtime, the dispatcher, sign-in operations and the device lock, the
# watcher, and the webview layer (post-and-wait from other threads).
THREADED_TARGETS=(runtime_test commands_test kavro_signin_dir_test kavro_signin_operations_test
                  kavro_signin_watcher_test webview_window_test)

asan() {
  cmake --preset asan >/dev/null || return 1
  cmake --build build-asan --parallel "$jobs" >/dev/null || return 1
  export UBSAN_OPTIONS=print_stacktrace=1
  # The shared sign-in library's build of its own folder and the package are left to the
  # ordinary build.
  ASAN_OPTIONS=detect_leaks=0 bash tools/with-session.sh \
    ctest --test-dir build-asan --no-label-summary --output-on-failure --parallel "$jobs" \
    -LE "$SIGNIN_TESTS|^standalone\$|^package\$" &
  local others=$!
  local status=0
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
    bash tools/with-session.sh \
    ctest --test-dir build-asan --no-label-summary --output-on-failure --parallel "$jobs" -L "$SIGNIN_TESTS" || status=1
  wait "$others" || status=1
  return "$status"
}

tsan() {
  cmake --preset tsan >/dev/null || return 1
  cmake --build build-tsan --parallel "$jobs" --target "${THREADED_TARGETS[@]}" >/dev/null || return 1
  local reports=build-tsan/reports
  rm -rf "$reports"
  mkdir -p "$reports"
  local labels
  labels="^($(IFS='|'; echo "${THREADED_TARGETS[*]}"))\$"
  # Reports go to files and do not fail the test itself: the check below decides. Left
  # out: a flood of 2000 page posts on one thread, which outlasts its guard under TSan.
  local status=0
  TSAN_OPTIONS="log_path=$PWD/$reports/report exitcode=0 halt_on_error=0 second_deadlock_stack=1" \
    bash tools/with-session.sh ctest --test-dir build-tsan --no-label-summary --output-on-failure --parallel "$jobs" -L "$labels" \
    -E '^Window[.]ForgedCallsAreDroppedAndForeignLabelsRefused$' || status=1
  shopt -s nullglob
  python3 tools/sanitizers/tsan_check.py "$supp/tsan-foreign.txt" "$reports"/report.* || status=1
  return "$status"
}

fuzz() { bash tools/fuzz.sh; }

pids=()
for part in "${parts[@]}"; do
  case "$part" in
    asan | tsan | fuzz) ;;
    *) echo "sanitize.sh: no part named $part (asan, tsan, fuzz)" >&2; exit 2 ;;
  esac
  mkdir -p build-logs
  (
    SECONDS=0
    if "$part" >"build-logs/$part.log" 2>&1; then status=0; else status=1; fi
    echo "$SECONDS" >"build-logs/$part.seconds"
    exit "$status"
  ) &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  part=${parts[$i]}
  if wait "${pids[$i]}"; then
    echo "sanitize: $part passed in $(cat "build-logs/$part.seconds") s (log: build-logs/$part.log)"
  else
    status=1
    echo "sanitize: $part FAILED after $(cat "build-logs/$part.seconds") s (log: build-logs/$part.log):"
    grep -v -e '^dbus-daemon' -e 'Passed' "build-logs/$part.log" | tail -60 | sed 's/^/  /'
  fi
done
exit "$status"
