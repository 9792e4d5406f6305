#!/usr/bin/env bash
# Installs what is missing, builds Tessoral with its tests and runs every test headless.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh test
cmake -S . -B build -G Ninja -DTESSORAL_BUILD_TESTS=ON -DTESSORAL_WERROR=ON >/dev/null
cmake --build build
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j2
