#!/usr/bin/env bash
# Starts the demo vendor service, then the manager from the build folder, with
# the host-tool stand-ins first on PATH (the macOS tools it calls do not exist
# on Linux). The service stops when the manager exits.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
export PATH="$repo/hosttools/linux:$PATH"
app="$repo/build/Tarnvale Audio Download Manager.app/Contents/MacOS/tarnvale-manager"

# The page is built against this service (ui/.env); see devserver/README.md.
mkdir -p "$repo/build"
service_log="$repo/build/demo-service.log"
node "$repo/devserver/server.mjs" >"$service_log" 2>&1 &
service=$!
trap 'kill "$service" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  grep -q "listening on" "$service_log" && break
  if ! kill -0 "$service" 2>/dev/null; then
    cat "$service_log" >&2
    exit 1
  fi
  sleep 0.1
done
echo "Demo vendor service: $(grep -o 'listening on .*' "$service_log") — requests in $service_log"

echo "Logs: ${HOME}/Library/Logs/com.tarnvaleaudio.manager/manager.log"
bash "$repo/scripts/with-display.sh" "$app" "$@"
