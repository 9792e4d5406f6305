#!/usr/bin/env bash
# Fails when an include points up the layers: core/ must not reach the windows (gui/, a Qt
# Widgets header or a uic form) and nothing may include app/.
# Usage: scripts/check-includes.sh QTWIDGETS_HEADER_FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
widgets_dir=${1:?the folder of the QtWidgets headers}
[ -f "$widgets_dir/QWidget" ] || { echo "no QtWidgets headers in $widgets_dir" >&2; exit 2; }

status=0
complain() { echo "$1: includes $2 ($3)"; status=1; }

while IFS= read -r -d '' file; do
    [ -f "$file" ] || continue
    while IFS= read -r line; do
        name=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"].*/\1/' <<<"$line")
        case "$name" in
            app/*) complain "$file" "$name" "the program's entry is included by no one" ;;
        esac
        [[ $file == core/* ]] || continue
        case "$name" in
            gui/*) complain "$file" "$name" "the core library knows no window" ;;
            ui_*.h) complain "$file" "$name" "a window layout" ;;
            QtWidgets/*) complain "$file" "$name" "a Qt Widgets header" ;;
            */*) ;;
            *) [ -f "$widgets_dir/$name" ] && complain "$file" "$name" "a Qt Widgets header" ;;
        esac
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include' "$file" || true)
done < <(git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h' '*.h.in')

exit $status
