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
targets=(lister_host stub_plugin preview_threads)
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

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
base="$PWD/$build/wineprefix"
if [ ! -f "$base/system.reg" ]; then
  WINEPREFIX="$base" "$wine" wineboot -i >/dev/null 2>&1 || true
  WINEPREFIX="$base" /usr/lib/wine/wineserver -w >/dev/null 2>&1 || true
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
