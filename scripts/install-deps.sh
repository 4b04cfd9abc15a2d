#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need; quick when all
# of them are already there (apt-get runs only for what is missing).
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev zlib1g-dev libexpat1-dev libsqlite3-dev
  socat python3 nginx-light python3-pyftpdlib ffmpeg vsftpd python3-cryptography aria2 openssl
  libcairo2-dev libpango1.0-dev libpixman-1-dev libfontconfig-dev libpng-dev libjpeg-dev libgif-dev
  fonts-wqy-microhei libjpeg-turbo-progs
  curl wrk
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
