#!/usr/bin/env bash
# Installs what is missing, builds Tessoral with its tests and runs every test headless: the
# normal build, then the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer,
# then each fuzz target for a few seconds.
#   ./test.sh              everything
#   ./test.sh --quick      the normal build only
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh test
export QT_QPA_PLATFORM=offscreen

cmake -S . -B build -G Ninja -DTESSORAL_BUILD_TESTS=ON -DTESSORAL_WERROR=ON >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure -j2

if [ "${1:-}" != --quick ]; then
    echo "== the same tests under AddressSanitizer and UndefinedBehaviorSanitizer =="
    # The save drills kill and fail the n-th call of a kind; the sanitizer's runtime makes calls of
    # its own (reading /proc, mapping memory) whose number changes from run to run, so the n-th
    # is not the same moment twice. They run in the normal build above, as root and unprivileged.
    # The screen reader and keyboard tests drive the real program through minutes of real-time
    # waits; what they reach in its code runs here too, in the window tests.
    cmake -S . -B build-sanitize -G Ninja -DTESSORAL_BUILD_TESTS=ON -DTESSORAL_WERROR=ON \
        -DTESSORAL_SANITIZE=ON >/dev/null
    cmake --build build-sanitize
    ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(pwd)/tests/lsan.supp \
        UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir build-sanitize --output-on-failure -j2 \
        -E "code_format|SaveDrillTest|^accessibility$|^keyboard$"
    echo "== each fuzz target for a few seconds =="
    fuzz/run.sh 5
fi
