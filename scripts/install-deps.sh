#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; quiet and quick
# when everything is already there.
set -euo pipefail
PKGS=(
  build-essential cmake ninja-build ccache lld pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools libqt6uitools6 libqt6opengl6-dev
  libgl-dev libxkbcommon-dev
  libcurl4-openssl-dev libssl-dev openssl zlib1g-dev libminizip-dev libdeflate-dev zip unzip curl python3
  libboost-thread-dev libboost-date-time-dev
  libsqlite3-dev sqlite3
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libmuparser-dev libre2-dev rapidjson-dev
  clang libclang-rt-14-dev
  fonts-liberation2
  xvfb x11-apps qt6-qpa-plugins
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
