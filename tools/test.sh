#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test inside a private
# session (display, D-Bus, keyring), so that nothing reaches the machine's own.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
bash tools/build.sh
exec bash tools/with-session.sh ctest --test-dir build --output-on-failure --parallel "$(nproc)" "$@"
