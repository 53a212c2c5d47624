#!/usr/bin/env bash
# Fuzzes every target for a given time each, one after the other, and merges what each run found
# (inputs that reach new code: edges, not hit counts, which keeps the corpus small) back into the
# kept corpus, fuzz/corpus/<target>/.
# Usage: fuzz/run-all.sh [SECONDS-PER-TARGET] [TARGET...]      (default 300 s, every target)
# A target whose kept corpus is empty is seeded first: fuzz/make_seeds.py (peer encoders) for the
# decoders; for the loader, the field reader and the one-frame reader, those encoded files, the
# bundled samples, small pydicom test files and fuzz/make_modality_seeds.py. Findings go to
# build/fuzz/findings/<target>/, run logs to build/fuzz/logs/; the exit status is 1 when any
# target found something.
# Runs under nice with one fuzzer process at a time; VELMORA_JOBS sets the build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
all=(rle jpeg_lossless jpegls jpeg_dct j2k htj2k deflate load fields single_frame palette)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
if ! command -v clang++ >/dev/null; then
  echo "fuzz/run-all.sh: clang++ not found; the fuzz targets need clang's libFuzzer" >&2
  exit 2
fi
CC=clang CXX=clang++ cmake -S fuzz -B build/fuzz -G Ninja >/dev/null
nice -n 10 cmake --build build/fuzz -j"${VELMORA_JOBS:-2}" --target "${targets[@]/%/_fuzzer}"
mkdir -p build/fuzz/logs
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
options=(-rss_limit_mb=2048 -timeout=10)
merge=(-merge=1 -use_counters=0)
seeds=build/fuzz/seeds
found=0
for target in "${targets[@]}"; do
  kept=fuzz/corpus/$target
  mkdir -p "$kept" "build/fuzz/findings/$target"
  max_len=16384
  [ "$target" = rle ] && max_len=8192
  if [ -z "$(ls -A "$kept")" ]; then
    source=$target
    [ "$target" = fields ] || [ "$target" = single_frame ] && source=load
    if [ ! -d "$seeds/$source" ]; then
      /usr/bin/python3 fuzz/make_seeds.py "$seeds" "$source" $([ "$source" = load ] && echo jpegls jpeg_dct jpeg_lossless rle)
      if [ "$source" = load ]; then
        pydicom=/usr/lib/python3/dist-packages/pydicom/data
        find samples "$pydicom/test_files" "$pydicom/charset_files" -type f -size -16k \
          -exec cp -n {} "$seeds/load/" \; 2>/dev/null || true
        /usr/bin/python3 fuzz/make_modality_seeds.py "$seeds/load"
      fi
    fi
    # A target without seeds of its own (palette) starts from nothing.
    mkdir -p "$seeds/$source"
    # Seeds minimised: only those that add coverage are kept.
    nice -n 10 "build/fuzz/${target}_fuzzer" "${merge[@]}" "${options[@]}" -max_len="$max_len" "$kept" "$seeds/$source" \
      >"build/fuzz/logs/$target-seed.log" 2>&1
  fi
  # The run works on a copy, so that the kept corpus gains only what the merge chooses.
  work=build/fuzz/work/$target
  rm -rf "$work"
  mkdir -p "$work"
  cp "$kept"/* "$work"/ 2>/dev/null || true
  log=build/fuzz/logs/$target.log
  status=0
  nice -n 10 "build/fuzz/${target}_fuzzer" "$work" "${options[@]}" -max_len="$max_len" -max_total_time="$seconds" \
    -print_final_stats=1 -artifact_prefix="build/fuzz/findings/$target/" >"$log" 2>&1 || status=$?
  before=$(ls "$kept" | wc -l)
  nice -n 10 "build/fuzz/${target}_fuzzer" "${merge[@]}" "${options[@]}" -max_len="$max_len" "$kept" "$work" \
    >"build/fuzz/logs/$target-merge.log" 2>&1 || true
  after=$(ls "$kept" | wc -l)
  runs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')
  rate=$(grep -m1 'stat::average_exec_per_sec' "$log" | awk '{print $2}')
  final=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
  echo "== ${target}_fuzzer: exit $status, ${runs:-?} executions (${rate:-?}/s), $final, corpus $before -> $after"
  if [ "$status" != 0 ]; then
    found=1
    grep -E 'ERROR|SUMMARY|Test unit written' "$log" | head -n 5
  fi
done
exit "$found"
