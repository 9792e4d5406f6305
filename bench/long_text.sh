#!/usr/bin/env bash
# A very long text signed with and without the photo's blocks kept (codec_bench's BM_LongText),
# each mode in a process of its own: CPU time per photo (user + system, every thread's) and the
# process's peak resident memory, and the ratios kept / full, which should stay within 1.5.
#   bench/long_text.sh [BUILD=build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target codec_bench >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
declare -A cpu rss
for mode in 0 1; do
    rss[$mode]=$(/usr/bin/time -f '%M' "$build/codec_bench" --benchmark_filter="BM_LongText/$mode/" \
        --benchmark_format=json 2>&1 >"$out" | tail -1)
    cpu[$mode]=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["benchmarks"][0]["cpu_time"])' "$out")
done
echo "signed in full: ${cpu[0]} ms CPU a photo, peak ${rss[0]} KiB"
echo "blocks kept:    ${cpu[1]} ms CPU a photo, peak ${rss[1]} KiB"
awk -v c0="${cpu[0]}" -v c1="${cpu[1]}" -v r0="${rss[0]}" -v r1="${rss[1]}" \
    'BEGIN { printf "kept / full: CPU %.2f, memory %.2f (each at most 1.5)\n", c1 / c0, r1 / r0 }'
