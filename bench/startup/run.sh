#!/usr/bin/env bash
# Start-up time and memory of the manager against a minimal WebKitGTK program
# showing a static page (the floor), side by side and alternating, under a
# virtual display when there is none. See docs/startup.md.
#   STARTUP_RUNS (5)  STARTUP_SETTLE_MS (1500)  STARTUP_REST_MS (5000)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
make -C "$repo" build
cmake -S "$repo/bench/startup" -B "$repo/build/startup" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$repo/build/startup" --target ta_startup_floor ta_first_screen
exec bash "$repo/scripts/with-display.sh" node "$repo/bench/startup/bench.mjs"
