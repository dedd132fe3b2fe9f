#!/usr/bin/env bash
# The product's window on the sample product: the registry and the framework's
# configuration set up as an installation would, hoardline starts the host,
# the sample backup points are handed to the window, a screenshot is saved,
# and a second hoardline finds the running framework.
# Usage: samples/run-hoardline-demo.sh BIN_DIR TESTS_DIR   (under an X server, PLAT_ROOT set;
#        HOARDLINE_DEMO_KEEP=1 keeps the window up until Enter)
set -euo pipefail
BIN=$(cd "${1:?usage: run-hoardline-demo.sh BIN_DIR TESTS_DIR}" && pwd)
TESTS=$(cd "${2:?usage: run-hoardline-demo.sh BIN_DIR TESTS_DIR}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
SAMPLE="$HERE/hoardline"
: "${PLAT_ROOT:?PLAT_ROOT must name the folder that stands for the machine}"
: "${DISPLAY:?run under an X server, for example with xvfb-run -s -noreset}"
export PLAT_ROOT
OUT="$PLAT_ROOT/hoardline-demo"
mkdir -p "$OUT"
RCC=${RCC:-/usr/lib/qt6/libexec/rcc}

echo "== the sample product's configuration and resources"
"$RCC" --binary -o "$OUT/sample100.rcc" "$SAMPLE/resources/sample100.qrc"
"$RCC" --binary -o "$OUT/sample300.rcc" "$SAMPLE/resources/sample300.qrc"
for f in framework product; do
  sed -e "s#@BIN@#$BIN#g" -e "s#@SAMPLE@#$SAMPLE#g" -e "s#@RCC@#$OUT#g" "$SAMPLE/$f.xml" > "$OUT/$f.xml"
done
esc() { printf '%s' "$1" | sed 's/\\/\\\\/g'; }
cat > "$OUT/install.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\Hoardline]
"pointappfamily"=dword:0000012c

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\KEL\\DLLHoster\\300]
"InstallationFolder"="$(esc "$BIN")"

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\KEL\\DLLHoster\\300\\Plugins\\LOOM]
"Name"="LOOM"
"DllName"="libHelmsman.so"
"HosterID"=dword:00000000
"ConfigurationPath"="HKEY_LOCAL_MACHINE\\\\Software\\\\Norvane\\\\KEL\\\\LOOM\\\\300"

[HKEY_LOCAL_MACHINE\\Software\\Norvane\\KEL\\LOOM\\300]
"ChannelId"=dword:0000012c
"LoggingPath"="$(esc "$OUT/logs/")"

[HKEY_LOCAL_MACHINE\\Software\\Norvane\\KEL\\LOOM\\300\\ConfigurationFiles]
"framework"="$(esc "$OUT/framework.xml")"
"product"="$(esc "$OUT/product.xml")"

[HKEY_LOCAL_MACHINE\\Software\\Norvane\\KEL\\Delay Loading\\300]
"libLoomApi.so"="$(esc "$BIN/libLoomApi.so")"
"libKELIPC.so"="$(esc "$BIN/libKELIPC.so")"
REG
"$BIN/plat-reg" import "$OUT/install.reg"

# A process's environment, one entry a line; nothing for one that has ended
# meanwhile (the shell's own word on the file it could not open included).
environ_of() {
  { tr '\0' '\n' < "/proc/$1/environ"; } 2>/dev/null || true
}
# The hosts of this demo only: those started with its PLAT_ROOT.
hosts() {
  local n=0 p
  for p in $(pgrep -x nvhoster32 || true); do
    environ_of "$p" | grep -qx "PLAT_ROOT=$PLAT_ROOT" && n=$((n + 1))
  done
  echo "$n"
}
# Ends them and waits until they have ended, so that no host still writes in
# PLAT_ROOT when the caller removes it; one that ignores the request for 30 s
# is killed.
stop_hosts() {
  local p ours=()
  for p in $(pgrep -x nvhoster32 || true); do
    environ_of "$p" | grep -qx "PLAT_ROOT=$PLAT_ROOT" && ours+=("$p")
  done
  for p in "${ours[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${ours[@]}"; do
    timeout 30 tail --pid="$p" -s 0.1 -f /dev/null || { kill -KILL "$p" 2>/dev/null || true; timeout 5 tail --pid="$p" -s 0.1 -f /dev/null || true; }
  done
}
trap stop_hosts EXIT

echo "== hoardline starts the host"
code=0
"$BIN/hoardline" || code=$?
echo "hoardline exit code: $code, hosts running: $(hosts)"
[ "$code" -eq 0 ] || { echo "hoardline failed" >&2; exit 1; }

echo "== the sample backup points reach the window"
points=$(tr -d '\n' < "$SAMPLE/points.json")
handed=0
for attempt in $(seq 1 50); do
  if "$TESTS/loom_set_object" 300 '@Hoardline\Sample:backupPoints' "$points"; then handed=1; break; fi
  sleep 0.2
done
[ "$handed" -eq 1 ] || { echo "the sample backup points could not be handed to the window" >&2; exit 1; }
# What the backup keeps and the card's status, which the sample's form binds.
"$TESTS/loom_set_object" 300 '@Hoardline\Sample:selection' "$(tr -d '\n' < "$SAMPLE/selection.json")"
"$TESTS/loom_set_object" 300 '@Hoardline\Sample:status' '"Protected"' || true
sleep 2
xwd -root -silent > "$OUT/screen.xwd"
python3 "$SAMPLE/xwd2png.py" "$OUT/screen.xwd" "$OUT/hoardline.png"
echo "screenshot: $OUT/hoardline.png"

echo "== a second hoardline finds the running framework"
code=0
"$BIN/hoardline" || code=$?
echo "second hoardline exit code: $code, hosts running: $(hosts)"
[ "$code" -eq 0 ] && [ "$(hosts)" -eq 1 ] || { echo "unexpected: a second host or a failure" >&2; exit 1; }
if [ -n "${HOARDLINE_DEMO_KEEP:-}" ]; then
  # The window stays up (and answers clicks) until Enter; the host ends with the script.
  read -r -p "The product's window is up; press Enter to close it. " _
fi
echo "hoardline log:"
cat "$PLAT_ROOT"/home/*/AppData/Local/Norvane/Logs/"Norvane Hoardline"/hoardline.exe.log 2>/dev/null ||
  find "$PLAT_ROOT" -name hoardline.exe.log -exec cat {} +
