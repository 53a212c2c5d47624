#!/usr/bin/env bash
# The unit tests as a static 64-bit Windows build (MinGW-w64), run under wine64: exercises the
# Windows side of the platform facilities (code pages, file reading, the Windows Imaging
# Component). Usage: tools/run-wine-tests.sh [build directory], default build/wine.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/wine}
jobs=${VELMORA_JOBS:-2}
wine=/usr/lib/wine/wine64

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
missing=()
for p in wine64 libz-mingw-w64-dev g++-mingw-w64-x86-64 googletest; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S tests -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-x86_64.cmake" -DCMAKE_EXE_LINKER_FLAGS=-static \
  -DVELMORA_GTEST_FROM_SOURCE=ON -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" >/dev/null
cmake --build "$build" -j"$jobs"

# A private prefix inside the build directory keeps the run self-contained; wine creates it on
# first use, and its own server is stopped again whatever the outcome.
export WINEPREFIX="$PWD/$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot -i >/dev/null 2>&1 || true
fi
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT
status=0
ctest --test-dir "$build" --output-on-failure -j"$jobs" || status=$?

# CTest runs each program as one entry, so a case skipped inside it (GTEST_SKIP, e.g. a facility
# wine lacks) would pass unseen: list every skipped case and their count.
log="$build/Testing/Temporary/LastTest.log"
skipped=$(grep -E '^\[  SKIPPED \] [^ ]+ \([0-9]+ ms\)' "$log" | sed -E 's/^\[  SKIPPED \] ([^ ]+).*/\1/' | sort -u || true)
if [ -n "$skipped" ]; then
  echo "Skipped under wine: $(printf '%s\n' "$skipped" | wc -l) test case(s)"
  printf '  %s\n' $skipped
else
  echo "Skipped under wine: 0 test cases"
fi
exit "$status"
