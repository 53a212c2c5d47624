#!/usr/bin/env bash
# Builds the libFuzzer target with clang and fuzzes the loader for a while (default 300 s).
# Usage: fuzz/run.sh [SECONDS] [extra libFuzzer options...]
# Seeds: pydicom's test files and the bundled samples; findings go to build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
if ! command -v clang++ >/dev/null; then
  echo "fuzz/run.sh: clang++ not found; the fuzz target needs clang's libFuzzer" >&2
  exit 2
fi
CC=clang CXX=clang++ cmake -S fuzz -B build/fuzz -G Ninja >/dev/null
cmake --build build/fuzz -j"${VELMORA_JOBS:-2}" --target load_fuzzer
corpus=build/fuzz/corpus
mkdir -p "$corpus" build/fuzz/findings
seeds=(samples)
pydicom=/usr/lib/python3/dist-packages/pydicom/data
[ -d "$pydicom" ] && seeds+=("$pydicom/test_files" "$pydicom/charset_files")
# Keep the seeds small: files above 64 KiB make slow inputs without reaching new code.
find "${seeds[@]}" -type f -size -64k -exec cp -n {} "$corpus"/ \; 2>/dev/null || true
# Modality LUT, functional groups, padding, 1-bit and float frames, which the test files lack.
/usr/bin/python3 fuzz/make_modality_seeds.py "$corpus" 2>/dev/null || echo "fuzz/run.sh: no modality seeds (pydicom?)" >&2
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  build/fuzz/load_fuzzer "$corpus" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
    -timeout=10 -artifact_prefix=build/fuzz/findings/ "$@"
