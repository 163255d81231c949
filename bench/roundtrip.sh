#!/usr/bin/env bash
# Page-to-shell round trip beside a raw script-message echo, inside the e2e sandbox.
#
#   bash bench/roundtrip.sh BUILD     BUILD: a build folder with the shell and bench/
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:?usage: roundtrip.sh BUILD}" && pwd)
export KAVRO_SHELL="$build/src/kavro-booking-slotra"
export KAVRO_RAW_ECHO="$build/bench/bench_raw_echo"
for program in "$KAVRO_SHELL" "$KAVRO_RAW_ECHO"; do
  [ -x "$program" ] || { echo "roundtrip.sh: $program is not built" >&2; exit 66; }
done
exec bash "$here/../e2e/sandbox.sh" /usr/bin/python3 "$here/roundtrip.py"
