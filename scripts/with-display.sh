#!/usr/bin/env bash
# Runs a command with an X display: the current one, or a virtual one (Xvfb)
# when there is none.
set -euo pipefail
export NO_AT_BRIDGE=1
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
echo "No display found: running under a virtual display (Xvfb)." >&2
exec xvfb-run --auto-servernum --server-args="-screen 0 1280x800x24 -nolisten tcp" "$@"
