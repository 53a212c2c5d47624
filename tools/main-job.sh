#!/usr/bin/env bash
# The main job: set up, build, and show the bundled sample (or FILE): its tag listing on stdout
# and the rendered image view as PNG (default: build/sample-view.png). Any failed step ends it
# with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup-debian.sh >/dev/null
file=${1:-samples/ct_small.dcm}
out=${2:-build/sample-view.png}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j2 --target velmora >/dev/null
build/release/velmora tags "$file"
build/release/velmora view "$file" --client 800x600 --size-mode 1 --out "$out"
echo "image view written to $out"
