#!/usr/bin/env bash
# Runs every benchmark of the shell against its reference and writes one Markdown table
# (figure, shell, reference, ratio, goal, runs, load average) to OUT, by default
# bench/results.md. With --twice the whole set runs two times, each its own table.
#
#   bash bench/run_all.sh BUILD [OUT] [--twice]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:?usage: run_all.sh BUILD [OUT] [--twice]}" && pwd)
out=${2:-$here/results.md}
case "$out" in --twice) out=$here/results.md; set -- "$1" "$out" --twice ;; esac
times=1
[ "${3:-}" = "--twice" ] && times=2
export KAVRO_SHELL="$build/src/kavro-booking-slotra"
export KAVRO_BARE_VIEW="$build/bench/bench_bare_view"
export KAVRO_HANDOFF_CURL="$build/bench/bench_handoff_curl"
for program in "$KAVRO_SHELL" "$KAVRO_BARE_VIEW" "$KAVRO_HANDOFF_CURL" "$build/bench/bench_signin_state"; do
  [ -x "$program" ] || { echo "run_all.sh: $program is not built" >&2; exit 66; }
done
out=$(cd "$(dirname "$out")" && pwd)/$(basename "$out")

for run in $(seq "$times"); do
  # The state report against secret-tool, in a keyring of its own holding a record.
  load_before=$(cut -d' ' -f1 /proc/loadavg)
  state=$(bash "$here/../tools/with-keyring.sh" --private bash -c '
    printf %s "{\"v\":1,\"user_id\":\"u-1\",\"refresh_token\":\"rt-0123456789abcdef\",\"updated_at\":1}" |
      secret-tool store --label="Kavro shared sign-in" xdg:schema io.kavro.desktop.SharedSignin \
        service io.kavro.desktop.signin account shared
    "$0"' "$build/bench/bench_signin_state" 2>/dev/null | tail -n 1)
  load_after=$(cut -d' ' -f1 /proc/loadavg)
  state=${state%\}}", \"load\": \"$load_before-$load_after\"}"
  KAVRO_STATE_JSON=$state KAVRO_BENCH_TITLE="Benchmarks, run $run of $times" \
  KAVRO_BENCH_APPEND=$([ "$run" -gt 1 ] && echo 1 || echo 0) \
    bash "$here/../e2e/sandbox.sh" /usr/bin/python3 "$here/run_all.py" "$out"
done
echo "run_all.sh: wrote $out"
