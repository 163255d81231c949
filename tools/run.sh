#!/usr/bin/env bash
# Installs what the shell needs, builds it and runs it (arguments are passed on).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
bash tools/build.sh
exec build/src/kavro-booking-slotra "$@"
