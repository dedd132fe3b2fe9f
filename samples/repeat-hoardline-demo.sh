#!/usr/bin/env bash
# The product's window (samples/run-hoardline-demo.sh) run again and again on
# one virtual screen started without -noreset, as xvfb-run starts it by
# default: the screen resets each time its last client leaves, under whoever
# connects just then, and every run must pass all the same. Each run has a
# machine folder of its own, in a folder in the temp folder ($TMPDIR, else
# /tmp) that goes at the end; a failed run's last lines are shown.
# Usage: samples/repeat-hoardline-demo.sh BUILD_DIR [RUNS]   (40 runs by default)
set -euo pipefail
usage="usage: repeat-hoardline-demo.sh BUILD_DIR [RUNS]"
BUILD=$(cd "${1:?$usage}" && pwd)
RUNS=${2:-40}
case "$RUNS" in
  "" | *[!0-9]*) echo "$usage" >&2; exit 2 ;;
esac
HERE=$(cd "$(dirname "$0")" && pwd)

if [ -z "${REPEAT_HOARDLINE_FOLDER:-}" ]; then
  WORK=$(mktemp -d -t norvane-repeat-XXXXXX)
  trap 'rm -rf "$WORK"' EXIT
  # What the virtual screen and the runs put in the temp folder goes with it.
  mkdir -p "$WORK/tmp"
  code=0
  TMPDIR=$WORK/tmp REPEAT_HOARDLINE_FOLDER=$WORK \
    xvfb-run -a -s "-screen 0 1024x700x24" "$0" "$BUILD" "$RUNS" || code=$?
  exit "$code"
fi

# On the virtual screen.
WORK=$REPEAT_HOARDLINE_FOLDER
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  mkdir -m 700 "$WORK/xdg-runtime"
  export XDG_RUNTIME_DIR=$WORK/xdg-runtime
fi
passed=0
for run in $(seq 1 "$RUNS"); do
  PLAT_ROOT=$WORK/run-$run
  export PLAT_ROOT
  mkdir -p "$PLAT_ROOT"
  log=$WORK/run-$run.log
  if "$HERE/run-hoardline-demo.sh" "$BUILD/bin" "$BUILD/tests" > "$log" 2>&1; then
    passed=$((passed + 1))
  else
    echo "run $run failed; its last lines:"
    tail -n 8 "$log" | sed 's/^/  /'
  fi
  rm -rf "$PLAT_ROOT" "$log"
done
echo "passed $passed of $RUNS runs on one virtual screen that resets as its last client leaves ($DISPLAY)"
[ "$passed" -eq "$RUNS" ]
