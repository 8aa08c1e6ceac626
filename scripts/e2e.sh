#!/usr/bin/env bash
# Runs end-to-end test files (all of tests/e2e/ when none is named) under a
# display, beside anything else on this machine, a `make run` included: the
# files drive a build of their own, build/e2e, made against a port of its own
# for the demo vendor service each file starts. The port is kept while it is
# free, so a rerun rebuilds only what changed.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build/e2e"
port=$(cat "$build/service-port" 2>/dev/null || true)
if [ -z "$port" ] || ! node "$repo/scripts/port.mjs" free "$port"; then
  port=$(node "$repo/scripts/port.mjs" any)
fi
# TA_E2E_RELEASE_KEYS: the release keys the build trusts; by default the demo
# service's, which signs its answers, so that every test runs as a signed
# release would (TA_E2E_RELEASE_KEYS= builds one that trusts none).
release_keys=${TA_E2E_RELEASE_KEYS-$(cat "$repo/devserver/demo-release-key.pub")}
TA_RELEASE_KEYS="$release_keys" bash "$repo/scripts/build-demo.sh" "$port" "$build"
echo "$port" >"$build/service-port"

# tests/e2e/harness.mjs takes the build, the port and the keys from here.
export TA_E2E_BUILD="$build" TA_E2E_SERVICE_PORT="$port" TA_E2E_RELEASE_KEYS="$release_keys"
[ $# -gt 0 ] || set -- "$repo/tests/e2e/"
exec bash "$repo/scripts/with-display.sh" node --test --test-concurrency=1 "$@"
