#!/usr/bin/env bash
# Runs every fuzz target built in BUILD_DIR for SECONDS each, starting from a
# copy of its committed seed corpus (fuzz/corpus/<target>), so what a run finds
# stays under BUILD_DIR/corpus and the repository's seeds are not touched.
# Crashing inputs are written to BUILD_DIR/artifacts. Stops at the first
# target that fails.
#   scripts/fuzz.sh build/fuzz 60 [target ...]
set -euo pipefail

build_dir=$(cd "$1" && pwd)
seconds=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for binary in "$build_dir"/fuzz/*_fuzz; do
    name=$(basename "$binary")
    targets+=("${name%_fuzz}")
  done
fi

for target in "${targets[@]}"; do
  # The targets that reach the JSON reader or libzip see thousands of coverage
  # features per input; the entropic schedule then spends most of the time
  # updating its feature counts (about five times fewer runs), so they use the
  # plain one.
  options=()
  case "$target" in
    extract | zip_layout) options=(-dict="$root/fuzz/zip.dict" -max_len=16384 -entropic=0) ;;
    manifest | settings | bridge | update_check) options=(-dict="$root/fuzz/json.dict" -max_len=4096 -entropic=0) ;;
    ioreg | version) options=(-dict="$root/fuzz/$target.dict" -max_len=4096) ;;
  esac
  corpus="$build_dir/corpus/$target"
  rm -rf "$corpus"
  mkdir -p "$corpus" "$build_dir/artifacts"
  cp "$root/fuzz/corpus/$target"/* "$corpus/"
  echo "== $target: ${seconds}s"
  "$build_dir/fuzz/${target}_fuzz" "${options[@]}" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$build_dir/artifacts/$target-" "$corpus"
done
