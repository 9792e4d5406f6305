#!/usr/bin/env bash
# Installs what is missing, builds Tessoral and starts it.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh build
cmake -S . -B build -G Ninja -DTESSORAL_BUILD_TESTS=OFF >/dev/null
cmake --build build --target tessoral
# The program finds its language files and help in its working directory.
cd build/bin
exec ./tessoral "$@"
