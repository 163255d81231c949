#!/usr/bin/env bash
# Cold start and memory of the shell beside a bare view running the same page code, and
# MiniBrowser, inside the e2e sandbox (bench/run_all.sh runs this with the others).
#
#   bash bench/cold_start.sh BUILD     BUILD: a build folder with the shell and bench/
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:?usage: cold_start.sh BUILD}" && pwd)
export KAVRO_SHELL="$build/src/kavro-booking-slotra"
export KAVRO_BARE_VIEW="$build/bench/bench_bare_view"
exec bash "$here/../e2e/sandbox.sh" /usr/bin/python3 "$here/cold_start.py"
