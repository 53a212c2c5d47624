#!/usr/bin/env bash
# Builds the JPEG 2000 libFuzzer target with clang and fuzzes it for a while (default 300 s).
# Usage: fuzz/run-j2k.sh [SECONDS] [extra libFuzzer options...]
# Seeds: small codestreams made by OpenJPEG's opj_compress and OpenJPH's ojph_compress (HTJ2K)
# over the decoder's option matrix, and the JPEG 2000 frames of pydicom's test files; findings
# go to build/fuzz/j2k-findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
if ! command -v clang++ >/dev/null; then
  echo "fuzz/run-j2k.sh: clang++ not found; the fuzz target needs clang's libFuzzer" >&2
  exit 2
fi
CC=clang CXX=clang++ cmake -S fuzz -B build/fuzz -G Ninja >/dev/null
cmake --build build/fuzz -j"${VELMORA_JOBS:-2}" --target j2k_fuzzer
corpus=build/fuzz/j2k-corpus
mkdir -p "$corpus" build/fuzz/j2k-findings
if command -v opj_compress >/dev/null; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  /usr/bin/python3 - "$work" <<'PY'
import sys, numpy as np
rng = np.random.default_rng(1)
for bits, signed in [(8, False), (12, True), (16, False)]:
    img = (rng.random((3, 24, 33)) * ((1 << bits) - 1)).astype(np.int64)
    if signed:
        img -= 1 << (bits - 1)
    img.astype(("<i2" if signed else "<u2") if bits > 8 else "u1").tofile(f"{sys.argv[1]}/s{bits}.rawl")
PY
  n=0
  made=0
  # 33 x 24 samples allow at most 4 resolution levels, and a tile origin must not pass the image's.
  for opts in "-n 3" "-I -r 10 -n 3" "-p RPCL -c [16,16],[8,8] -b 8,8 -r 20,5,1 -n 3" "-t 16,16 -T 3,1 -d 5,1 -n 3" \
              "-M 63 -SOP -EPH -n 3" "-p CPRL -n 4 -M 1" "-p PCRL -mct 0 -I -n 3"; do
    for src in s8:8,u s12:12,s s16:16,u; do
      n=$((n + 1))
      # shellcheck disable=SC2086
      if opj_compress -i "$work/${src%%:*}.rawl" -o "$corpus/seed$n.j2k" -F "33,24,3,${src#*:}" $opts >/dev/null 2>&1; then
        made=$((made + 1))
      fi
    done
  done
  echo "fuzz/run-j2k.sh: $made of $n seed streams made by opj_compress"
fi
# HTJ2K seeds from OpenJPH's ojph_compress over its own option matrix: the HT block decoder
# (MEL, VLC, MagSgn, Scup and Lcup) behind the same decoder entry.
if command -v ojph_compress >/dev/null; then
  work_ht=$(mktemp -d)
  /usr/bin/python3 - "$work_ht" <<'PY'
import sys, numpy as np
rng = np.random.default_rng(2)
for bits in (8, 12, 16):
    img = (rng.random((24, 33)) * ((1 << bits) - 1)).astype(np.int64)
    img.astype("<u2" if bits > 8 else "u1").tofile(f"{sys.argv[1]}/h{bits}.yuv")
rgb = (rng.random((24, 33, 3)) * 255).astype(np.uint8)
open(f"{sys.argv[1]}/c8.ppm", "wb").write(b"P6\n33 24\n255\n" + rgb.tobytes())
PY
  n=0
  made=0
  for opts in "-num_decomps 3" "-reversible true -num_decomps 2" "-prog_order RPCL -precincts {16,16},{8,8} -block_size {8,8}" \
              "-tile_size {16,16} -tile_offset {3,1} -image_offset {5,1} -reversible true" "-qstep 0.05 -block_size {4,32}" \
              "-num_decomps 0 -reversible true"; do
    for bits in 8 12 16; do
      n=$((n + 1))
      # shellcheck disable=SC2086
      if ojph_compress -i "$work_ht/h$bits.yuv" -o "$corpus/ht$n.j2c" -dims "{33,24}" -num_comps 1 -signed false \
           -bit_depth "$bits" -downsamp "{1,1}" $opts >/dev/null 2>&1; then
        made=$((made + 1))
      fi
    done
    n=$((n + 1))
    # shellcheck disable=SC2086
    if ojph_compress -i "$work_ht/c8.ppm" -o "$corpus/ht$n.j2c" $opts >/dev/null 2>&1; then made=$((made + 1)); fi
  done
  rm -rf "$work_ht"
  echo "fuzz/run-j2k.sh: $made of $n HTJ2K seed streams made by ojph_compress"
fi
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  build/fuzz/j2k_fuzzer "$corpus" -max_total_time="$seconds" -max_len=16384 -rss_limit_mb=2048 \
    -timeout=10 -artifact_prefix=build/fuzz/j2k-findings/ "$@"
