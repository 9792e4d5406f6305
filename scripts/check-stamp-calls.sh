#!/usr/bin/env bash
# Fails when code outside core/stamp lays out or draws a signature itself: the window, its
# previews, the Sign run, the command line and the benchmarks all stamp through core/stamp/stamp.h,
# so that every way in makes the same file. The tests of core/stamp's own parts may call them.
set -euo pipefail
cd "$(dirname "$0")/.."

parts='layoutSignature|drawSignature|drawSignatureSketch|measureText|referenceFont|drawingFont'
found=$(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' |
    grep -Ev '^(core/stamp|tests)/' |
    xargs -r grep -nE "\\b($parts)[[:space:]]*\\(" || true)
if [ -n "$found" ]; then
    echo "$found"
    echo "lay out and draw a signature through core/stamp/stamp.h" >&2
    exit 1
fi
