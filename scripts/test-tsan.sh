#!/usr/bin/env bash
# Builds everything with ThreadSanitizer and runs every test. Not part of CI: a check to run by hand
# after changes to threads, runners or shared state. Reports from inside libraries that are not
# built with the sanitizer (the test server's HTTP library, ONNX Runtime, Pango's own font-matching
# threads) are suppressed by tests/tsan.supp, each with its reason; anything else fails the test
# that raised it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${MARLOW_TSAN_BUILD_DIR:-build/tsan}"
jobs="${MARLOW_TEST_JOBS:-$(nproc)}"
flags="-fsanitize=thread -fno-omit-frame-pointer -g"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMARLOW_SANITIZE=OFF -DMARLOW_TESTS=ON \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread
cmake --build "$build" -j "$jobs"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=0:exitcode=66:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp}"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
