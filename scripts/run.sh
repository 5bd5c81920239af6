#!/usr/bin/env bash
# Sets up the machine, builds the app bundle (optimised, unity build) and runs Marlow until it is
# quit (its status menu, closing its window, Ctrl-C or SIGTERM). Arguments are passed to the app.
#
# With a display (DISPLAY set) the simulated desktop shows in a window of its own and takes the
# real keyboard and pointer (Command is the Super key); "--headless" or no display runs it without
# one. Configuration comes from the environment or from .env (see .env.example). With no REST API
# configured, a development stand-in (marlow-dev-backend) serves the REST API, the LLM proxy, the
# sign-in page and the distribution host on 127.0.0.1 while the app runs.
#
# The bundle is signed with a development key of this user, made on first use and kept in the
# user's data (mode 0600, never in the repository); the build trusts its public half, so the
# single-instance hand-over and the updater's signature check work as they do for a release.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
build="${MARLOW_RUN_BUILD_DIR:-build/release}"
key_dir="${XDG_DATA_HOME:-$HOME/.local/share}/marlow-dev"
key="$key_dir/codesign.key"
public_file="$key_dir/codesign.pub"
configure() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARLOW_TESTS=OFF -DMARLOW_UNITY=ON "$@"
}
valid_public() { [[ "$1" =~ ^[0-9a-f]{64}$ ]]; }

public="$(cat "$public_file" 2>/dev/null || true)"
if [ ! -f "$key" ]; then
  # The signing tool comes from this build; the key it makes never leaves the user's data.
  configure
  cmake --build "$build" --target marlow-codesign
  (
    umask 077
    mkdir -p "$key_dir"
    "$build/devtools/marlow-codesign" keygen "$key" | sed -n 's/^public key: //p' > "$public_file"
  )
  public="$(cat "$public_file")"
  echo "run.sh: made a development signing key in $key" >&2
fi
if ! valid_public "$public"; then
  echo "run.sh: $public_file does not hold the public key of $key; remove both to make a new key" >&2
  exit 1
fi
configure -DMARLOW_CODESIGN_PUBLIC_KEY="$public" -DMARLOW_CODESIGN_KEY_FILE="$key"
cmake --build "$build" --target Marlow marlow-dev-backend
app="$build/Marlow.app/Contents/MacOS/Marlow"
# The build signs the bundle whenever it lays it out; a bundle laid out before (or changed since)
# is signed again here.
if ! "$build/devtools/marlow-codesign" verify "$public" "$build/Marlow.app" >/dev/null; then
  "$build/devtools/marlow-codesign" sign "$key" "$build/Marlow.app"
  "$build/devtools/marlow-codesign" verify "$public" "$build/Marlow.app" >/dev/null \
    || { echo "run.sh: $build/Marlow.app does not verify under the development key" >&2; exit 1; }
fi
# Text recognition runs on Tesseract, whose OpenMP workers spin while they wait.
export OMP_THREAD_LIMIT="${OMP_THREAD_LIMIT:-1}"

configured() {
  [ -n "${REST_API_BASE_URL:-}" ] && return 0
  [ -f .env ] && grep -qE '^[[:space:]]*REST_API_BASE_URL[[:space:]]*=[[:space:]]*[^[:space:]]' .env
}

backend_pid=""
stop_backend() {
  if [ -n "$backend_pid" ]; then
    kill "$backend_pid" 2>/dev/null || true
    wait "$backend_pid" 2>/dev/null || true
    backend_pid=""
  fi
}
trap stop_backend EXIT

if ! configured; then
  settings="$(mktemp)"
  model=()
  # The development masking model the build pinned (none in a release build).
  dev_model="$build/generated/dev-masking-model/gliner-dev.tar.gz"
  [ -f "$dev_model" ] && model=(--model-archive "$dev_model")
  "$build/devtools/marlow-dev-backend" "${model[@]}" > "$settings" &
  backend_pid=$!
  for _ in $(seq 1 100); do
    [ "$(grep -c '=' "$settings" 2>/dev/null || true)" -ge 3 ] && break
    kill -0 "$backend_pid" 2>/dev/null || { echo "run.sh: the development stand-in did not start" >&2; exit 1; }
    sleep 0.1
  done
  while IFS='=' read -r key value; do
    case "$key" in
      REST_API_BASE_URL|WEB_APP_BASE_URL|MACOS_MANIFEST_URL) export "$key=$value" ;;
    esac
  done < "$settings"
  rm -f "$settings"
  export ENV="${ENV:-local}"
  echo "run.sh: no REST API configured; the development stand-in answers at ${REST_API_BASE_URL}" >&2
fi

# The browser's return from sign-in ("marlow://auth?…") starts a second copy that hands the URL
# to this one: register the bundle as the desktop's handler of the scheme, in a form every opener
# reads (the generic xdg-open of a machine without a desktop environment included).
if command -v xdg-mime >/dev/null 2>&1 && [ -n "${DISPLAY:-}" ]; then
  bash scripts/register-url-handler.sh "$app" >/dev/null || echo "run.sh: the marlow: URL handler could not be registered" >&2
fi

status=0
"$app" "$@" || status=$?
exit "$status"
