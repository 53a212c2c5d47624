#!/usr/bin/env bash
# Builds the decoder fuzz targets with clang and fuzzes each for a while (default 180 s each).
# Usage: fuzz/run-codecs.sh [SECONDS] [rle|jpeg_lossless ...]
# Seeds: frames of RLE and JPEG Lossless files made by DCMTK from pydicom's test files (when the
# tools are there); findings go to build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-180}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(rle jpeg_lossless)
if ! command -v clang++ >/dev/null; then
  echo "fuzz/run-codecs.sh: clang++ not found; the fuzz targets need clang's libFuzzer" >&2
  exit 2
fi
CC=clang CXX=clang++ cmake -S fuzz -B build/fuzz -G Ninja >/dev/null
cmake --build build/fuzz -j"${VELMORA_JOBS:-2}" --target "${targets[@]/%/_fuzzer}"
mkdir -p build/fuzz/findings
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pydicom=/usr/lib/python3/dist-packages/pydicom/data/test_files
for target in "${targets[@]}"; do
  corpus=build/fuzz/corpus-$target
  mkdir -p "$corpus"
  if [ -d "$pydicom" ] && command -v dcmcjpeg >/dev/null; then
    for f in CT_small MR_small SC_rgb_small_odd; do
      if [ "$target" = rle ]; then
        dcmcrle "$pydicom/$f.dcm" "$work/$f-$target.dcm" 2>/dev/null || continue
      else
        dcmcjpeg +el +sv 7 "$pydicom/$f.dcm" "$work/$f-$target.dcm" 2>/dev/null || continue
      fi
      # The first frame's bytes, prefixed with the harness's parameter bytes.
      /usr/bin/python3 - "$work/$f-$target.dcm" "$corpus/$f" "$target" <<'PY' || true
import sys
import pydicom
from pydicom.encaps import generate_pixel_data_frame
ds = pydicom.dcmread(sys.argv[1])
frame = next(generate_pixel_data_frame(ds.PixelData))
if sys.argv[3] == "rle":
    samples = {1: 0, 3: 1}.get(int(ds.SamplesPerPixel), 0)
    sizes = {8: 0, 16: 1, 32: 2}.get(int(ds.BitsAllocated), 0)
    rows, cols = min(int(ds.Rows), 64), min(int(ds.Columns), 256)
    head = bytes([rows - 1, cols - 1, 0, samples | sizes << 2])
else:
    head = bytes([0 if int(ds.BitsAllocated) == 16 else 1])
open(sys.argv[2], "wb").write(head + frame)
PY
    done
  fi
  log=build/fuzz/$target.log
  status=0
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    "build/fuzz/${target}_fuzzer" "$corpus" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
      -timeout=10 -artifact_prefix=build/fuzz/findings/ >"$log" 2>&1 || status=$?
  echo "== ${target}_fuzzer (exit $status, log $log)"
  grep -E '^(Done|#[0-9]+.*(pulse|DONE))|ERROR|SUMMARY' "$log" | tail -n 3
  [ "$status" = 0 ] || exit "$status"
done
