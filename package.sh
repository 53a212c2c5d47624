#!/usr/bin/env bash
# Builds the Lister plug-in and the content plug-in for 64- and 32-bit Total Commander and writes
# dist/Velmora.zip (Velmora.wlx64, Velmora.wlx, pluginst.inf) and dist/VelmoraFields.zip
# (Velmora.wdx64, Velmora.wdx, pluginst.inf), from which Total Commander installs each plug-in
# when the user opens the zip.
set -euo pipefail
cd "$(dirname "$0")"

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
missing=()
for p in cmake ninja-build g++-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64 python3; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

jobs=${VELMORA_JOBS:-2}
for arch in x86_64 i686; do
  cmake -S . -B "build/mingw-$arch" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$arch.cmake" >/dev/null
  cmake --build "build/mingw-$arch" -j"$jobs" --target velmora_plugin velmora_fields
done
tools/check-plugin-dll.sh build/mingw-x86_64/Velmora.wlx64 build/mingw-i686/Velmora.wlx \
  build/mingw-x86_64/Velmora.wdx64 build/mingw-i686/Velmora.wdx

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp build/mingw-x86_64/Velmora.wlx64 build/mingw-i686/Velmora.wlx "$stage/"
# Total Commander's plug-in installation file. It names the 32-bit library; Total Commander
# takes Velmora.wlx64 beside it on 64-bit. No detect string is given, so the plug-in's own
# (ListGetDetectString) is the default.
printf '%s\r\n' \
  '[plugininstall]' \
  'description=Velmora: DICOM viewer for the Lister (images, multi-frame, window/level, measurements, tags)' \
  'type=wlx' \
  'file=Velmora.wlx' \
  'defaultdir=Velmora' >"$stage/pluginst.inf"

mkdir -p dist
rm -f dist/Velmora.zip
(cd "$stage" && python3 -m zipfile -c "$OLDPWD/dist/Velmora.zip" pluginst.inf Velmora.wlx64 Velmora.wlx)
python3 -m zipfile -l dist/Velmora.zip

fields=$(mktemp -d)
trap 'rm -rf "$stage" "$fields"' EXIT
cp build/mingw-x86_64/Velmora.wdx64 build/mingw-i686/Velmora.wdx "$fields/"
printf '%s\r\n' \
  '[plugininstall]' \
  'description=Velmora fields: DICOM columns, search fields and renaming (patient, study, series, modality, size)' \
  'type=wdx' \
  'file=Velmora.wdx' \
  'defaultdir=Velmora' >"$fields/pluginst.inf"
rm -f dist/VelmoraFields.zip
(cd "$fields" && python3 -m zipfile -c "$OLDPWD/dist/VelmoraFields.zip" pluginst.inf Velmora.wdx64 Velmora.wdx)
python3 -m zipfile -l dist/VelmoraFields.zip
