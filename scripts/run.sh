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
# Text recognition runs on Tesseract, whose OpenMP workers spin while they wait.
export OMP_THREAD_LIMIT="${OMP_THREAD_LIMIT:-1}"
exec "$build/Marlow.app/Contents/MacOS/Marlow" "$@"
