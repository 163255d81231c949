#!/usr/bin/env bash
# Cold start and peak memory of the shell beside MiniBrowser, inside the e2e sandbox.
#
#   bash bench/cold_start.sh BUILD     BUILD: a build folder with the shell
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:?usage: cold_start.sh BUILD}" && pwd)
export KAVRO_SHELL="$build/src/kavro-booking-slotra"
[ -x "$KAVRO_SHELL" ] || { echo "cold_start.sh: $KAVRO_SHELL is not built" >&2; exit 66; }
exec bash "$here/../e2e/sandbox.sh" /usr/bin/python3 "$here/cold_start.py"
