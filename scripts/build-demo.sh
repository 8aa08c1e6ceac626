#!/usr/bin/env bash
# Builds the page and the manager (the window and the program) in a build folder
# of their own, against the demo vendor service on http://127.0.0.1:PORT: for a
# demo or a test run beside the build that `make build` makes against ui/.env.
# Usage: build-demo.sh PORT DIR (JOBS compile jobs, all cores by default;
# TA_RELEASE_KEYS the release keys the manager trusts, none by default)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
port=$1
dir=$(realpath -m "$2")
base="http://127.0.0.1:$port"

# The environment wins over ui/.env, for the page and for the native side alike.
export VITE_VENDOR_API_BASE="$base" VITE_VENDOR_WEBSITE_BASE="$base"
(cd "$repo/ui" && npx tsc && npx vite build --outDir "$dir/dist" --emptyOutDir --logLevel warn)
cmake -S "$repo" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTA_BUILD_TESTS=OFF -DTA_PAGE_DIR="$dir/dist" \
  -DTA_VENDOR_WEBSITE_BASE="$base" -DTA_VENDOR_DOWNLOAD_PAGE="$base/download" -DTA_RELEASE_KEYS="${TA_RELEASE_KEYS:-}" >/dev/null
cmake --build "$dir" -j"${JOBS:-$(nproc)}"
