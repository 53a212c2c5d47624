#!/usr/bin/env bash
# Builds the release configuration and runs every benchmark program under bench/ (each prints its
# own figures beside its baseline: dcmdump, zlib, a plain copy...).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${VELMORA_JOBS:-2}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$jobs"
status=0
for bench in build/release/bench/*_bench; do
  [ -x "$bench" ] || continue
  name=$(basename "$bench")
  echo "== $name"
  case "$name" in
    parse_bench) args=(--velmora build/release/velmora) ;;
    thumbnail_bench)
      radiograph=$(mktemp --suffix=.dcm)
      /usr/bin/python3 bench/make_j2k_radiograph.py "$radiograph"
      args=(9 "$radiograph") ;;
    *) args=() ;;
  esac
  "$bench" "${args[@]}" || { echo "$name failed" >&2; status=1; }
  if [ "$name" = thumbnail_bench ]; then rm -f "$radiograph"; fi
done
exit $status
