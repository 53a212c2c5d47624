#!/usr/bin/env bash
# Every test: set-up, the release and sanitizer builds with their tests, the MinGW cross-builds
# for 64- and 32-bit Windows, and the unit tests once more as a 32-bit static build under qemu-i386.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup-debian.sh

jobs=${VELMORA_JOBS:-2}

echo "== release build and tests"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$jobs"
ctest --test-dir build/release --output-on-failure -j"$jobs"

echo "== sanitizer build (ASan + UBSan) and tests"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=ON >/dev/null
cmake --build build/asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j"$jobs"

echo "== thread sanitizer build: the viewer's decode-ahead worker (display and plug-in logic tests)"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_THREAD_SANITIZE=ON -DVELMORA_TOOLS=OFF >/dev/null
cmake --build build/tsan -j"$jobs" --target velmora_display_tests velmora_plugin_tests
TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/velmora_display_tests
TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/velmora_plugin_tests

for arch in x86_64 i686; do
  echo "== MinGW-w64 $arch cross-build"
  cmake -S . -B "build/mingw-$arch" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-$arch.cmake" >/dev/null
  cmake --build "build/mingw-$arch" -j"$jobs"
done
echo "== plug-in libraries: export and import tables"
tools/check-plugin-dll.sh build/mingw-x86_64/Velmora.wlx64 build/mingw-i686/Velmora.wlx \
  build/mingw-x86_64/Velmora.wdx64 build/mingw-i686/Velmora.wdx

echo "== 32-bit static unit tests under qemu-i386"
cmake -S . -B build/m32 -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i386-static.cmake \
  -DVELMORA_GTEST_FROM_SOURCE=ON -DVELMORA_TOOLS=OFF >/dev/null
cmake --build build/m32 -j"$jobs"
ctest --test-dir build/m32 --output-on-failure -j"$jobs"

echo "== 64-bit Windows unit tests under wine"
tools/run-wine-tests.sh build/wine

echo "== plug-in integration tests under wine (Lister stand-in)"
tools/run-host-tests.sh

echo "== all tests passed"
