#!/usr/bin/env bash
# Sets up the machine, builds the app bundle (Release) and runs Marlow until it is quit
# (Ctrl-C or SIGTERM). Arguments are passed to the app.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
build="${MARLOW_RUN_BUILD_DIR:-build/release}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARLOW_TESTS=OFF
cmake --build "$build" --target Marlow
exec "$build/Marlow.app/Contents/MacOS/Marlow" "$@"
