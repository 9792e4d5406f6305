#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while on its seed corpus.
#   fuzz/run.sh [SECONDS-EACH=600] [TARGET...]
#   targets: lang_file settings_store jpeg_decode skin_region photo_metadata journal_entry
# Findings land in build-fuzz/findings/; each becomes a unit test.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}; shift || true
targets=("$@"); [ ${#targets[@]} -eq 0 ] && targets=(lang_file settings_store jpeg_decode skin_region photo_metadata journal_entry)
CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DTESSORAL_FUZZ=ON -DTESSORAL_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz --target $(printf 'fuzz_%s ' "${targets[@]}")
mkdir -p build-fuzz/findings build-fuzz/work
for t in "${targets[@]}"; do
    echo "== $t for ${seconds}s"
    mkdir -p "build-fuzz/work/$t"
    ASAN_OPTIONS=detect_leaks=1 "build-fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=65536 \
        -rss_limit_mb=4096 -artifact_prefix="build-fuzz/findings/$t-" -print_final_stats=1 \
        "build-fuzz/work/$t" "fuzz/corpus/$t" 2>&1 | tail -12
done
