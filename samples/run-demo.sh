#!/usr/bin/env bash
# The demo on the sample data. Until the agent exists, it seeds the registry
# from a REGEDIT file with plat-reg and prints what the registry then holds.
# Usage: samples/run-demo.sh BIN_DIR   (PLAT_ROOT names the machine's folder)
set -euo pipefail
BIN=${1:?usage: run-demo.sh BIN_DIR}
HERE=$(cd "$(dirname "$0")" && pwd)
: "${PLAT_ROOT:?PLAT_ROOT must name the folder that stands for the machine}"
export PLAT_ROOT

echo "== import $HERE/registry.reg"
"$BIN/plat-reg" import "$HERE/registry.reg"
for key in 'HKEY_LOCAL_MACHINE\SOFTWARE' 'HKEY_CURRENT_USER\Software\Kestwyn'; do
  echo "== export $key"
  "$BIN/plat-reg" export "$key" -
done
echo "== a malformed file is refused and changes nothing"
bad=$(mktemp "$PLAT_ROOT/bad-XXXXXX.reg")
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Demo]\n"a"="b"\n[HKEY_NOWHERE\\x]\n' > "$bad"
if "$BIN/plat-reg" import "$bad"; then
  echo "unexpected: the malformed file was imported" >&2
  exit 1
fi
if "$BIN/plat-reg" export 'HKEY_LOCAL_MACHINE\SOFTWARE\Demo' - 2>/dev/null; then
  echo "unexpected: the malformed file left a key behind" >&2
  exit 1
fi
echo "registry files: $PLAT_ROOT/registry"
