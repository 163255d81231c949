#!/usr/bin/env bash
# Sign-in benchmarks of the shell (see signin_shell.py), inside the e2e sandbox:
#   bash bench/signin_shell.sh BUILD
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:?usage: signin_shell.sh BUILD}" && pwd)
export KAVRO_SHELL="$build/src/kavro-booking-slotra"
export KAVRO_HANDOFF_CURL="$build/bench/bench_handoff_curl"
exec bash "$here/../e2e/sandbox.sh" /usr/bin/python3 "$here/signin_shell.py"
