#!/usr/bin/env bash
# Counts the instructions of one photo's road (codec) against libjpeg-turbo alone with callgrind:
# unlike wall time on a shared machine, the counts repeat exactly.  Usage: bench/instructions.sh [12|24]
set -euo pipefail
cd "$(dirname "$0")/.."
mp=${1:-12}
cmake --build build --target codec_bench >/dev/null
declare -A count
for b in Floor Tessoral; do
    out=$(mktemp)
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "--toggle-collect=*BM_${b}*" \
        build/codec_bench --benchmark_filter="BM_${b}/${mp}\$" --benchmark_min_time=0.001 >"$out" 2>&1
    count[$b]=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$out")
    rm -f "$out"
done
python3 -c "f, t = ${count[Floor]}, ${count[Tessoral]}; print(f'${mp} MP, one photo: libjpeg-turbo alone {f/1e9:.3f} G instructions, Tessoral {t/1e9:.3f} G, ratio {t/f:.3f}')"
