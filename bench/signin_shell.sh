#!/usr/bin/env bash
# Sign-in benchmarks of the shell (see signin_shell.py), inside the e2e sandbox:
#   bash bench/signin_shell.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:?usage: signin_shell.sh BUILD_DIR}
KAVRO_SHELL="$build/src/kavro-booking-slotra" exec bash "$here/../e2e/sandbox.sh" python3 "$here/signin_shell.py"
