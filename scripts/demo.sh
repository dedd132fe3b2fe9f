#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job on the sample data.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD=${BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNV_BUILD_TESTS=ON -DNV_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
export PLAT_ROOT=${PLAT_ROOT:-$(mktemp -d /tmp/norvane-demo-XXXXXX)}
echo "PLAT_ROOT=$PLAT_ROOT"
exec ./samples/run-demo.sh "$BUILD/bin"
