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

# Each step above stops the demo when its check fails, so reaching this point
# means every check held.
cat <<SUMMARY

== what this run showed (every check held)
- registry: a REGEDIT file imported and exported with plat-reg; a malformed
  file refused with nothing changed.
- mail agent, resident: started by the stand-in backup client kw_mail_client,
  linked over its named pipe, answered the alive command, the Outlook folder
  tree, the top-level folder names and two folder tests from the sample mail
  store, and ended with exit code 0 on the stop command.
- mail agent, one-shot verbs: OFL, OLM, OSM, LF and L on the sample Outlook and
  Outlook Express stores each ended with 1; L on a folder that does not exist
  ended with -1 (255), said why on standard error and left no list behind.
- product window: hoardline started the host nvhoster32 and ended with 0, the
  sample backup points reached the window, a screenshot was saved in
  $PLAT_ROOT/hoardline-demo/hoardline.png, and a second hoardline found the
  running framework without a second host.
- not shown: the backup service over HTTPS, the remote and local vaults,
  nvdiagui and nvperf (the tests cover them: ./scripts/test.sh).
SUMMARY
