#!/usr/bin/env bash
# Starts the manager from the build folder, with the host-tool stand-ins first
# on PATH (the macOS tools it calls do not exist on Linux).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
export PATH="$repo/hosttools/linux:$PATH"
app="$repo/build/Tarnvale Audio Download Manager.app/Contents/MacOS/tarnvale-manager"
echo "Logs: ${HOME}/Library/Logs/com.tarnvaleaudio.manager/manager.log"
exec bash "$repo/scripts/with-display.sh" "$app" "$@"
