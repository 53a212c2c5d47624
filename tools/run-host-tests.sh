#!/usr/bin/env bash
# Integration tests of the Lister plug-in under wine64: builds the Lister stand-in
# (tools/lister_host) and the front end used as the picture reference, then runs
# tests/plugin_host/test_*.py inside one Xvfb display. The plug-in itself is built by the MinGW
# cross-build (build/mingw-x86_64/Velmora.wlx64); when it is missing every test fails.
# Usage: tools/run-host-tests.sh [--bench] [test name filter...]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VELMORA_HOST_BUILD:-build/host-x86_64}
jobs=${VELMORA_JOBS:-2}
wine=/usr/lib/wine/wine64

missing=()
for p in wine64 xvfb xauth g++-mingw-w64-x86-64; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S tools/lister_host -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-x86_64.cmake" >/dev/null
# The first-frame probe compiles the core for Windows; only the benchmark needs it.
targets=(lister_host stub_plugin preview_threads content_host)
case " $* " in *" --bench "*) targets+=(first_frame_probe) ;; esac
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

# The front end draws the reference pictures; the release build's when there is one.
if [ -z "${VELMORA_CLI:-}" ]; then
  if [ -x build/release/velmora ]; then
    VELMORA_CLI=$PWD/build/release/velmora
  else
    cmake -S . -B build/host-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
    cmake --build build/host-release -j"$jobs" --target velmora
    VELMORA_CLI=$PWD/build/host-release/velmora
  fi
fi
export VELMORA_CLI
export VELMORA_HOST=$PWD/$build/lister_host.exe
export VELMORA_PROBE=$PWD/$build/first_frame_probe.exe
export VELMORA_PLUGIN=${VELMORA_PLUGIN:-$PWD/build/mingw-x86_64/Velmora.wlx64}
export VELMORA_CONTENT_HOST=$PWD/$build/content_host.exe
export VELMORA_FIELDS_PLUGIN=${VELMORA_FIELDS_PLUGIN:-$PWD/build/mingw-x86_64/Velmora.wdx64}

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# What wine draws must not depend on the machine. The plug-in asks for Consolas (overlay, tags
# view), which no Linux machine has; wine would stand in whatever face fontconfig offers, so the
# captures (and their goldens) would change with the fonts a machine happens to have. Wine here
# sees one fixed set, DejaVu from fonts-dejavu-core (installed by the set-up), and the prefix's
# registry names the stand-ins. Locale and time zone are pinned too: wine derives its code page
# and formats from them.
export LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=UTC
fonts="$PWD/$build/fonts"
mkdir -p "$fonts/files" "$fonts/cache"
for f in DejaVuSansMono.ttf DejaVuSansMono-Bold.ttf DejaVuSans.ttf DejaVuSans-Bold.ttf; do
  if [ ! -f "/usr/share/fonts/truetype/dejavu/$f" ]; then
    echo "missing /usr/share/fonts/truetype/dejavu/$f (package fonts-dejavu-core)" >&2
    exit 1
  fi
  cp -f "/usr/share/fonts/truetype/dejavu/$f" "$fonts/files/"
done
# Rendering as Debian's fontconfig sets it by default (grey anti-aliasing, slight hinting), stated
# here because a machine's own /etc/fonts may say otherwise.
printf '%s\n' '<?xml version="1.0"?>' '<!DOCTYPE fontconfig SYSTEM "fonts.dtd">' '<fontconfig>' \
  "  <dir>$fonts/files</dir>" "  <cachedir>$fonts/cache</cachedir>" \
  '  <match target="font">' \
  '    <edit name="antialias" mode="assign"><bool>true</bool></edit>' \
  '    <edit name="hinting" mode="assign"><bool>true</bool></edit>' \
  '    <edit name="hintstyle" mode="assign"><const>hintslight</const></edit>' \
  '    <edit name="lcdfilter" mode="assign"><const>lcddefault</const></edit>' \
  '  </match>' '</fontconfig>' > "$fonts/fonts.conf"
chmod -R a+rwX "$fonts"
export FONTCONFIG_FILE="$fonts/fonts.conf"
export VELMORA_WINE_FONTS_REG="$PWD/tests/plugin_host/fonts.reg"
base="$PWD/$build/wineprefix"
# A prefix made before the stand-ins existed (or with other ones) is made again.
fonts_stamp="$base/velmora-fonts-$(sha1sum "$VELMORA_WINE_FONTS_REG" | cut -c1-12)"
if [ ! -f "$base/system.reg" ] || [ ! -f "$fonts_stamp" ]; then
  rm -rf "$base" "$base-nobody"
  WINEPREFIX="$base" "$wine" wineboot -i >/dev/null 2>&1 || true
  WINEPREFIX="$base" "$wine" regedit /S "Z:${VELMORA_WINE_FONTS_REG//\//\\}" >/dev/null 2>&1 || true
  WINEPREFIX="$base" /usr/lib/wine/wineserver -w >/dev/null 2>&1 || true
  if ! grep -q '"Consolas"="DejaVu Sans Mono"' "$base/user.reg"; then
    echo "the font stand-ins did not reach the wine prefix $base" >&2
    exit 1
  fi
  touch "$fonts_stamp"
fi
# Each run gets its own prefix, a hard-linked copy made in a second, and so its own wine server:
# two runs at once (or a run beside someone's wine) would otherwise share focus, windows and the
# server, and one run's final "wineserver -k" would end the other's programs.
export WINEPREFIX="$PWD/$build/wineprefix-run$$"
rm -rf "$WINEPREFIX" "$WINEPREFIX-nobody" "$WINEPREFIX-nobody-home"
cp -al "$base" "$WINEPREFIX"
# The prefix of the unprivileged user (read-only folder tests): made once, copied the same way.
export VELMORA_NOBODY_PREFIX="$PWD/$build/wineprefix-nobody"
cleanup() {
  /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX" "$WINEPREFIX-nobody" "$WINEPREFIX-nobody-home"
}
trap cleanup EXIT
# One wine server for the whole run (each test starts the host several times).
/usr/lib/wine/wineserver -p >/dev/null 2>&1 || true
xvfb-run -a -s "-screen 0 2560x1600x24" /usr/bin/python3 tests/plugin_host/run_all.py "$@"
