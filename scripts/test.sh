#!/usr/bin/env bash
# Sets up the machine, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test. This is the test command of the README and of CI.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
# The folders' includes follow the layer order of the README (seconds; before any compiling).
python3 scripts/check_layering.py
# No source of a unity batch has a file-scope using-directive, which would reach the sources after it
# and hide a missing declaration that the file-by-file build meets (seconds).
python3 scripts/check_unity_sources.py
build="${MARLOW_TEST_BUILD_DIR:-build/test}"
jobs="$(nproc)"
# CMake's file API reports the libraries' declared links, which check_links.py compares with what
# their objects use.
python3 scripts/check_links.py query "$build"
# On a machine of up to four cores, where the build runs few compiles at once, batches twice as
# large cut its time by about a tenth; with one compile per core on a larger machine, their memory
# would add up.
batch=16
if [ "$jobs" -le 4 ]; then batch=32; fi
# A unity build (sources merged into batches) is much cheaper cold on a small machine, where CI runs;
# MARLOW_UNITY=OFF builds file by file.
# Line tables (-g1) are all the sanitizer reports need, and keep a cold build on a two-core machine
# well inside CI's time; MARLOW_DEBUG_FLAGS=-g gives full debug information.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMARLOW_SANITIZE=ON -DMARLOW_TESTS=ON -DMARLOW_BENCH=ON \
  -DMARLOW_UNITY="${MARLOW_UNITY:-ON}" -DMARLOW_UNITY_BATCH_SIZE="${MARLOW_UNITY_BATCH_SIZE:-$batch}" -DCMAKE_CXX_FLAGS_DEBUG="${MARLOW_DEBUG_FLAGS:--g1}" \
  -DCMAKE_C_FLAGS_DEBUG="${MARLOW_DEBUG_FLAGS:--g1}"
build_start=$SECONDS
cmake --build "$build" -j "$jobs"
build_seconds=$((SECONDS - build_start))
# Each library links what it uses, so every target links alone in the file-by-file build too.
python3 scripts/check_links.py "$build"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
test_start=$SECONDS
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 || status=$?
echo "test.sh: build ${build_seconds} s, tests $((SECONDS - test_start)) s on ${jobs} cores"
exit "$status"
