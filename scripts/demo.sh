#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job on the sample data,
# then the product's window through its starter (samples/run-samples.sh), on a
# machine folder in the temp folder that goes at the end.
# Usage: scripts/demo.sh [--keep]   (--keep keeps the machine folder)
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  "" | --keep) ;;
  *) echo "usage: scripts/demo.sh [--keep]" >&2; exit 2 ;;
esac
BUILD=${BUILD_DIR:-build}
log=$BUILD/demo-build.log
# The build's progress runs to hundreds of lines: it goes to a log, so that
# what the demo says stays on the screen.
echo "== the demo: installs what is missing, builds everything in $BUILD, then runs on samples/"
echo "   a first build makes about 1,270 steps (programs, tests, benchmarks, fuzz targets):"
echo "   about 20 minutes on 2 cores; its output goes to $log"
./scripts/install-deps.sh
mkdir -p "$BUILD"
if ! { cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNV_BUILD_TESTS=ON -DNV_BUILD_BENCH=ON &&
  cmake --build "$BUILD" -j"$(nproc)"; } > "$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "the build failed; all of its output is in $log" >&2
  exit 1
fi
echo "== built"
exec ./samples/run-samples.sh "$BUILD" "$@"
