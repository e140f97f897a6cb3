#!/usr/bin/env bash
# Installs every Debian package the station needs to build, run and test. Idempotent.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache git
  clang lld libclang-rt-14-dev
  qt6-base-dev qt6-serialport-dev libqcustomplot-dev libgl-dev
  libserialport-dev libssl-dev libsqlite3-dev
  libzip-dev zipcmp zipmerge ziptool libpugixml-dev libqhull-dev libeigen3-dev
  libpng-dev libjpeg62-turbo-dev
  libcurl4-openssl-dev libspdlog-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-apps imagemagick poppler-utils libreoffice-writer-nogui
  openssl python3 fonts-dejavu-core fonts-roboto-unhinted fonts-symbola
  fonts-liberation2
  python3-aiosmtpd
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
