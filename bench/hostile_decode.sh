#!/usr/bin/env bash
# Builds the hostile-decode benchmark and runs it: wall and CPU time and peak memory of decoding
# files made to cost far more than their size, each in a process of its own, beside a normal photo.
#   bench/hostile_decode.sh [--libjpeg-alone]     (the build folder is $BUILD_DIR, else build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target hostile_decode_bench ||
    { echo "hostile_decode_bench is built when Google Benchmark (libbenchmark-dev) is installed" >&2; exit 1; }
"$build/hostile_decode_bench" "$@"
