#!/usr/bin/env bash
# Installs every Debian package the build, the app and the tests need.
# Idempotent: a second run only checks.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache lld pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev
  libsqlite3-dev sqlite3
  nlohmann-json3-dev libfmt-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libprotobuf-dev protobuf-compiler
  libxcb1-dev libxcb-ewmh-dev libxcb-shm0-dev libxcb-composite0-dev
  libxcb-randr0-dev libxcb-xinput-dev libxcb-keysyms1-dev libxcb-xfixes0-dev
  xvfb openbox dbus dbus-x11 xdotool x11-utils x11-xserver-utils python3-dbusmock
  libatspi2.0-dev at-spi2-core
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
  libtesseract-dev libleptonica-dev tesseract-ocr-eng tesseract-ocr-deu
  qt6-websockets-dev qt6-positioning-dev libqt6positioning6-plugins qt6-image-formats-plugins
  python3-websockets
  libsodium-dev libcpp-httplib-dev ffmpeg
  coreutils attr
)

# One dpkg-query for the whole list: the check runs before every start.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  if ! grep -q "^$p ii" <<<"$installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
