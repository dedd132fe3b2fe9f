#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for a few
# seconds, starting from the committed corpus. New inputs land in a work folder
# (not in the repository); crashes are written there too.
#   scripts/fuzz.sh [seconds per target (10)] [target name...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-10}"
shift || true
build=build-fuzz
work="${NV_FUZZ_WORK:-/tmp/nv-fuzz-work}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DNV_FUZZ=ON -DNV_BUILD_TESTS=OFF -DNV_BUILD_BENCH=OFF
fi
cmake --build "$build" -j4 --target nv_fuzz_targets
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
failed=0
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  echo "== $t (${seconds}s)"
  if ! "$build/fuzz/fuzz_$t" "$work/$t/corpus" "fuzz/corpus/$t" -max_total_time="$seconds" \
      -max_len=8192 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/$t/artifacts/" >"$work/$t/log" 2>&1; then
    echo "   FAILED: see $work/$t/log and $work/$t/artifacts/"
    failed=1
  fi
  grep -E "^stat::(number_of_executed_units|new_units_added)" "$work/$t/log" | sed 's/^/   /' || true
  # Edges reached (cov) and features (ft) at the end of the run.
  grep -oE "cov: [0-9]+ ft: [0-9]+" "$work/$t/log" | tail -1 | sed 's/^/   /' || true
done
exit $failed
