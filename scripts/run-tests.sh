#!/usr/bin/env bash
# Runs each test suite (a make target) to its end, even after one failed, with
# its output shown and kept in RESULTS/test-logs/SUITE.log, then prints the
# summary last: each suite, passed or failed, with its counts where its runner
# gives them. The summary is kept in RESULTS/test-summary.txt; the exit status
# is 1 when any suite failed.
#   scripts/run-tests.sh SUITE...
# MAKE is the make to call (`make`), JOBS is passed on, TEST_RESULTS is
# RESULTS (build/).
set -uo pipefail
results=${TEST_RESULTS:-$(cd "$(dirname "$0")/.." && pwd)/build}
logs="$results/test-logs"
summary="$results/test-summary.txt"
mkdir -p "$logs"

# "N passed, M failed" from the last count line a suite's runner printed:
# ctest, Vitest, node --test or the fuzz script; nothing for a suite without one.
counts() {
  local text line passed failed
  text=$(sed 's/\x1b\[[0-9;]*m//g' "$1")
  if line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' <<<"$text" | tail -1) && [ -n "$line" ]; then
    failed=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")
    passed=$(($(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line") - failed))
  elif line=$(grep -E '^ *Tests +.*\([0-9]+\)$' <<<"$text" | tail -1) && [ -n "$line" ]; then
    passed=$(grep -oE '[0-9]+ passed' <<<"$line" | grep -oE '[0-9]+' || echo 0)
    failed=$(grep -oE '[0-9]+ failed' <<<"$line" | grep -oE '[0-9]+' || echo 0)
  elif line=$(grep -E '^(# |ℹ )pass [0-9]+$' <<<"$text" | tail -1) && [ -n "$line" ]; then
    passed=${line##* }
    failed=$(grep -E '^(# |ℹ )fail [0-9]+$' <<<"$text" | tail -1)
    failed=${failed##* }
  elif line=$(grep -E '^fuzz targets: [0-9]+ passed, [0-9]+ failed$' <<<"$text" | tail -1) && [ -n "$line" ]; then
    passed=$(sed -E 's/.* ([0-9]+) passed.*/\1/' <<<"$line")
    failed=$(sed -E 's/.* ([0-9]+) failed$/\1/' <<<"$line")
  else
    return
  fi
  echo "$passed passed, ${failed:-0} failed"
}

: >"$summary"
failures=0
for suite in "$@"; do
  log="$logs/$suite.log"
  started=$SECONDS
  "${MAKE:-make}" --no-print-directory ${JOBS:+"JOBS=$JOBS"} "$suite" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  result=passed
  if [ "$status" -ne 0 ]; then
    result=FAILED
    failures=$((failures + 1))
  fi
  printf '%-16s %-7s %6ss  %s\n' "$suite" "$result" $((SECONDS - started)) "$(counts "$log")" | sed 's/ *$//' >>"$summary"
done

echo
echo "Test summary (logs in $logs):"
cat "$summary"
if [ "$failures" -gt 0 ]; then
  echo "$failures of $# suites failed."
  exit 1
fi
echo "All $# suites passed."
