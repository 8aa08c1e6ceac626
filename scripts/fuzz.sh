#!/usr/bin/env bash
# Runs every fuzz target built in BUILD_DIR for SECONDS each, starting from a
# copy of its committed seed corpus (fuzz/corpus/<target>), so what a run finds
# stays under BUILD_DIR/corpus and the repository's seeds are not touched.
# Crashing inputs are written to BUILD_DIR/artifacts. FUZZ_JOBS targets run at
# a time (one a core unless set), each target's output shown when it ends; once
# a target fails no further one starts.
#   scripts/fuzz.sh build/fuzz 60 [target ...]
set -euo pipefail

build_dir=$(cd "$1" && pwd)
seconds=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${FUZZ_JOBS:-$(nproc)}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for binary in "$build_dir"/fuzz/*_fuzz; do
    name=$(basename "$binary")
    targets+=("${name%_fuzz}")
  done
fi

fuzz_target() {
  local target=$1
  # The targets that reach the JSON reader or libzip see thousands of coverage
  # features per input; the entropic schedule then spends most of the time
  # updating its feature counts (about five times fewer runs), so they use the
  # plain one.
  local options=()
  case "$target" in
    extract | zip_layout) options=(-dict="$root/fuzz/zip.dict" -max_len=16384 -entropic=0) ;;
    manifest | settings | partial | bridge | update_check | receipt | placing | kept_version | pack | session | service | history \
      | release_statement)
      options=(-dict="$root/fuzz/json.dict" -max_len=4096 -entropic=0) ;;
    ioreg | version) options=(-dict="$root/fuzz/$target.dict" -max_len=4096) ;;
  esac
  local corpus="$build_dir/corpus/$target"
  rm -rf "$corpus"
  mkdir -p "$corpus" "$build_dir/artifacts"
  cp "$root/fuzz/corpus/$target"/* "$corpus/"
  echo "== $target: ${seconds}s"
  "$build_dir/fuzz/${target}_fuzz" "${options[@]}" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$build_dir/artifacts/$target-" "$corpus"
}

declare -A running=() # process id → target
started=0
failed=()

# Waits for one running target to end and shows its output.
collect() {
  local pid status=0
  wait -n -p pid "${!running[@]}" || status=$?
  local target=${running[$pid]}
  unset "running[$pid]"
  cat "$build_dir/logs/$target.log"
  [ "$status" -eq 0 ] || failed+=("$target")
}

mkdir -p "$build_dir/logs"
for target in "${targets[@]}"; do
  [ ${#running[@]} -lt "$jobs" ] || collect
  [ ${#failed[@]} -eq 0 ] || break
  fuzz_target "$target" >"$build_dir/logs/$target.log" 2>&1 &
  running[$!]=$target
  started=$((started + 1))
done
while [ ${#running[@]} -gt 0 ]; do collect; done

echo "fuzz targets: $((started - ${#failed[@]})) passed, ${#failed[@]} failed"

if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzz targets that failed: ${failed[*]} (inputs in $build_dir/artifacts)" >&2
  exit 1
fi
