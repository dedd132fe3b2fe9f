#!/usr/bin/env bash
# The demo's runs on the sample data (run-demo.sh, then the product's window
# through run-hoardline-demo.sh on a virtual screen), on a machine folder of
# their own made in the temp folder ($TMPDIR, else /tmp). The folder goes at
# the end, whether the runs held or not, unless --keep asks to keep it.
# Usage: samples/run-samples.sh BUILD_DIR [--keep]
set -euo pipefail
usage="usage: run-samples.sh BUILD_DIR [--keep]"
BUILD=$(cd "${1:?$usage}" && pwd)
keep=
case "${2:-}" in
  "") ;;
  --keep) keep=1 ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
HERE=$(cd "$(dirname "$0")" && pwd)

PLAT_ROOT=$(mktemp -d -t norvane-demo-XXXXXX)
export PLAT_ROOT
finish() {
  if [ -n "$keep" ]; then
    echo "kept: $PLAT_ROOT"
  else
    rm -rf "$PLAT_ROOT"
    echo "removed $PLAT_ROOT (--keep keeps it)"
  fi
}
trap finish EXIT
# What the demo's programs and the virtual screen put in the temp folder, and
# the runtime folder Qt asks for when the session has none, lie in the
# machine folder too, and go with it.
mkdir -p "$PLAT_ROOT/tmp"
export TMPDIR=$PLAT_ROOT/tmp
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  mkdir -m 700 "$PLAT_ROOT/xdg-runtime"
  export XDG_RUNTIME_DIR=$PLAT_ROOT/xdg-runtime
fi
echo "PLAT_ROOT=$PLAT_ROOT"

"$HERE/run-demo.sh" "$BUILD/bin"
# The product's window on the sample product, on a virtual screen; the
# screenshot lands in $PLAT_ROOT/hoardline-demo/hoardline.png. The screen does
# not reset while the demo runs (-noreset): one that resets each time its last
# client leaves closes every connection that comes meanwhile.
xvfb-run -a -s "-noreset -screen 0 1024x700x24" "$HERE/run-hoardline-demo.sh" "$BUILD/bin" "$BUILD/tests"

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
  sample backup points reached the window, a screenshot was taken (kept with
  --keep: $PLAT_ROOT/hoardline-demo/hoardline.png), and a second
  hoardline found the running framework without a second host.
- not shown: the backup service over HTTPS, the remote and local vaults,
  nvdiagui and nvperf (the tests cover them: ./scripts/test.sh).
SUMMARY
