#!/usr/bin/env bash
# Builds the benchmarks and prints the codec's cost per megapixel against libjpeg-turbo alone.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null | grep -q 'install ok installed' || {
    sudo=(); [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" apt-get install -y -qq libbenchmark-dev </dev/null
}
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target codec_bench
out=$(mktemp)
# This machine's timings wander; medians of several repetitions are what we compare.
build/codec_bench --benchmark_repetitions=7 --benchmark_report_aggregates_only=true \
    --benchmark_out="$out" --benchmark_out_format=json "$@"
python3 - "$out" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
for mp in (12, 24):
    floor, ours = runs.get(f"BM_Floor/{mp}_median"), runs.get(f"BM_Tessoral/{mp}_median")
    if floor and ours:
        print(f"{mp} MP (medians): libjpeg-turbo alone {floor['ms_per_MP']:.2f} ms/MP, Tessoral {ours['ms_per_MP']:.2f} ms/MP, "
              f"ratio {ours['ms_per_MP'] / floor['ms_per_MP']:.3f} (target <= 1.15)")
PY
rm -f "$out"
