#!/usr/bin/env bash
# The demo on the sample data: seeds the registry from a REGEDIT file with
# plat-reg and prints what it then holds, then runs the mail agent on the
# sample mail store with a stand-in for the backup client, then runs one-shot
# verbs on the Outlook and Outlook Express sample stores.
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

echo "== the mail agent on the sample store"
# The agent is installed in a folder of its own with its core configuration,
# and Outlook "installed" over a copy of the sample store.
install="$PLAT_ROOT/MailAgent"
store="$PLAT_ROOT/mailstore"
oestore="$PLAT_ROOT/oestore"
mkdir -p "$install" "$PLAT_ROOT/demo-out"
cp "$BIN/KWMailAgent64" "$install/"
cp -r "$HERE/mailstore" "$store"
cp -r "$HERE/oestore" "$oestore"
cat > "$install/CoreConf.ini" <<'JSON'
[{"name":"APP_NAME","value":"KWMailAgent64","description":"application"},
 {"name":"CLIENT_NAME","value":"Hoardline","description":"client"},
 {"name":"REDEMPTION_64_DLL","value":"Redemption.","description":"safe item library"},
 {"name":"REDEMPTION_32_DLL","value":"Redemption.","description":"safe item library"},
 {"name":"REDEMPTION_CLASSPREFIX","value":"Safe","description":"safe item classes"}]
JSON
outlook_reg="$PLAT_ROOT/outlook.reg"
{
  printf 'Windows Registry Editor Version 5.00\n\n'
  printf '[HKEY_CLASSES_ROOT\\Outlook.Application\\CLSID]\n@="{4E4F5256-4F4C-4B00-8000-000000000001}"\n\n'
  printf '[HKEY_CLASSES_ROOT\\Outlook.Application\\CurVer]\n@="Outlook.Application.14"\n\n'
  printf '[HKEY_CLASSES_ROOT\\Redemption.SafeMailItem\\CLSID]\n@="{4E4F5256-4F4C-4B00-8000-000000000002}"\n\n'
  printf '[HKEY_CLASSES_ROOT\\Redemption.SafeContactItem\\CLSID]\n@="{4E4F5256-4F4C-4B00-8000-000000000003}"\n\n'
  printf '[HKEY_CURRENT_USER\\Software\\Norvane\\MailStore]\n"Root"="%s"\n"OERoot"="%s"\n' "$store" "$oestore"
} > "$outlook_reg"
"$BIN/plat-reg" import "$outlook_reg"
"$BIN/kw_mail_client" "$install/KWMailAgent64" Hoardline "$PLAT_ROOT/demo-out"
echo "top-level folder names: $(cat "$PLAT_ROOT/demo-out/personal.txt")"


echo "== one-shot verbs on the sample stores (exit code 1 success; -1, seen as 255, failure)"
verbs="$PLAT_ROOT/demo-verbs"
mkdir -p "$verbs"
# Runs one verb, prints its exit code, then what it wrote; an exit code other
# than the expected one stops the demo.
verb() {
  local expected=$1 show=$2
  shift 2
  echo "-- KWMailAgent64 $*"
  local code=0
  "$install/KWMailAgent64" "$@" || code=$?
  echo "   exit code $code"
  if [ "$code" -ne "$expected" ]; then
    echo "unexpected: exit code $code, expected $expected" >&2
    exit 1
  fi
  case $show in
    list) "$BIN/kw_list_dump" "${@: -1}" ;;
    message) sed -n '1,6p' "${@: -1}" | tr -d '\r' | sed 's/^/    /' ;;
  esac
}
verb 1 list OFL "$verbs/outlook-folders.lst"
verb 1 list OLM 'Personal Folders\Inbox' "$verbs/outlook-inbox.lst"
verb 1 message OSM 'Personal Folders\Inbox' 1 "$verbs/outlook-inbox-1.eml"
verb 1 list LF "$verbs/oe-folders.lst"
verb 1 list L 1 "$verbs/oe-inbox.lst"
verb 1 list L 3000000000 "$verbs/oe-projects.lst"
# No folder 77: the verb says why on standard error and leaves no list behind.
verb 255 none L 77 "$verbs/oe-nowhere.lst"
if [ -e "$verbs/oe-nowhere.lst" ]; then
  echo "unexpected: the failed verb left its list behind" >&2
  exit 1
fi
