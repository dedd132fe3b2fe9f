#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job on the sample data,
# then the product's window through its starter.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD=${BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNV_BUILD_TESTS=ON -DNV_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j"$(nproc)"
export PLAT_ROOT=${PLAT_ROOT:-$(mktemp -d /tmp/norvane-demo-XXXXXX)}
echo "PLAT_ROOT=$PLAT_ROOT"
./samples/run-demo.sh "$BUILD/bin"
# The product's window on the sample product, on a virtual screen; the
# screenshot lands in $PLAT_ROOT/hoardline-demo/hoardline.png.
xvfb-run -a -s "-screen 0 1024x700x24" ./samples/run-hoardline-demo.sh "$BUILD/bin" "$BUILD/tests"
