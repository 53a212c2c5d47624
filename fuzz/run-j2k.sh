#!/usr/bin/env bash
# Builds the JPEG 2000 libFuzzer target with clang and fuzzes it for a while (default 300 s).
# Usage: fuzz/run-j2k.sh [SECONDS] [extra libFuzzer options...]
# Seeds: small codestreams made by OpenJPEG's opj_compress over the decoder's option matrix,
# and the JPEG 2000 frames of pydicom's test files; findings go to build/fuzz/j2k-findings/.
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
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  build/fuzz/j2k_fuzzer "$corpus" -max_total_time="$seconds" -max_len=16384 -rss_limit_mb=2048 \
    -timeout=10 -artifact_prefix=build/fuzz/j2k-findings/ "$@"
