#!/usr/bin/env bash
# Installs, idempotently, everything the build, the tests and the benchmarks need on Debian 12.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

pkgs=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev
  zlib1g-dev libjpeg62-turbo-dev libpng-dev
  gcc-multilib g++-multilib qemu-user
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64 libz-mingw-w64-dev wine64 xvfb xauth
  dcmtk libgdcm-tools python3-pydicom python3-numpy python3-pil
  libopenjp2-tools libopenjp2-7-dev libcharls-dev libdcmtk-dev
  openjph-tools libopenjph-dev grokj2k-tools
  locales fonts-dejavu-core
)

# The -m32 static test build needs the i386 codec and zlib libraries.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
pkgs+=(libjpeg62-turbo-dev:i386 libpng-dev:i386 zlib1g-dev:i386)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A locale with a decimal comma, so that the test of locale-independent number reading runs.
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
