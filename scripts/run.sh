#!/usr/bin/env bash
# Starts the demo vendor service on DEMO_PORT (8787 by default), then the
# manager of BUILD_DIR, built against that port, with the host-tool stand-ins
# first on PATH (the macOS tools it calls do not exist on Linux). The service
# stops when the manager exits.
#   run.sh BUILD_DIR [MANAGER_ARGUMENTS...]
#   run.sh --check    only tells whether DEMO_PORT is free, and if not how to pick another
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
port=${DEMO_PORT:-8787}

port_must_be_free() {
  node "$repo/scripts/port.mjs" free "$port" && return
  echo "Port $port is taken (another \`make run\`?). Run the demo on another port: make run DEMO_PORT=$(node "$repo/scripts/port.mjs" after "$port")" >&2
  exit 1
}

port_must_be_free
[ "${1:-}" = --check ] && exit 0
build=$(realpath "$1")
shift
export PATH="$repo/hosttools/linux:$PATH"
app="$build/Tarnvale Audio Download Manager.app/Contents/MacOS/tarnvale-manager"

# Appended to, never truncated: a second start that loses the race for the port
# adds its failure below the running service's lines.
service_log="$build/demo-service.log"
logged_before=$(stat -c %s "$service_log" 2>/dev/null || echo 0)
since_start() { tail -c +$((logged_before + 1)) "$service_log"; }
node "$repo/devserver/server.mjs" --port "$port" >>"$service_log" 2>&1 &
service=$!
trap 'kill "$service" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  since_start | grep -q "listening on" && break
  if ! kill -0 "$service" 2>/dev/null; then
    since_start >&2
    port_must_be_free
    exit 1
  fi
  sleep 0.1
done
echo "Demo vendor service: $(since_start | grep -o 'listening on .*') — requests in $service_log"

echo "Logs: ${HOME}/Library/Logs/com.tarnvaleaudio.manager/manager.log"
bash "$repo/scripts/with-display.sh" "$app" "$@"
