#!/usr/bin/env bash
# Fails when an include points up the layers: core/ must not reach the windows (gui/, a Qt
# Widgets header or a uic form), nothing may include app/, and inside core/ each folder includes
# only the folders below it (the table below), with no cycle between any two.
# It reads the files on disk, committed or not, so it also checks a copy of the tree without git.
# Usage: scripts/check-includes.sh QTWIDGETS_HEADER_FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
widgets_dir=${1:?the folder of the QtWidgets headers}
[ -f "$widgets_dir/QWidget" ] || { echo "no QtWidgets headers in $widgets_dir" >&2; exit 2; }

# The core folders each core folder may include, besides itself and the files at core/'s top
# (the error type and the program's state, which every part reports through). "*" is any.
declare -A below=(
    [stamp]=""
    [files]=""
    [language]=""
    [settings]="files"
    [skin]=""
    [help]="files"
    [photo]="files stamp"
    [run]="*"
)

status=0
complain() { echo "$1: includes $2 ($3)"; status=1; }
declare -A edges=()  # "from to" of every include between two core folders, for the cycle test

# The core folder of a core path ("core/photo/x.h" → photo), empty for core/'s top files.
core_folder() {
    local rest=${2#core/}
    folder=""
    [[ $rest == */* ]] && folder=${rest%%/*}
    printf -v "$1" %s "$folder"
}

check_core_room() {
    local file=$1 name=$2 from to allowed folder
    core_folder from "$file"
    core_folder to "$name"
    [[ -n $from && -n $to && $from != "$to" ]] || return 0
    edges["$from $to"]=1
    if [[ ! -v below[$from] ]]; then
        complain "$file" "$name" "core/$from/ has no place in the order of core's folders"
        return 0
    fi
    allowed=" ${below[$from]} "
    [[ $allowed == *" * "* || $allowed == *" $to "* ]] ||
        complain "$file" "$name" "core/$from/ stands below core/$to/"
}

while IFS= read -r -d '' file; do
    file=${file#./}
    while IFS= read -r line; do
        [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*[\<\"]([^\>\"]+)[\>\"] ]] || continue
        name=${BASH_REMATCH[1]}
        case "$name" in
            app/*) complain "$file" "$name" "the program's entry is included by no one" ;;
        esac
        [[ $file == core/* ]] || continue
        case "$name" in
            gui/*) complain "$file" "$name" "the core library knows no window" ;;
            ui_*.h) complain "$file" "$name" "a window layout" ;;
            QtWidgets/*) complain "$file" "$name" "a Qt Widgets header" ;;
            core/*) check_core_room "$file" "$name" ;;
            */*) ;;
            *) [ -f "$widgets_dir/$name" ] && complain "$file" "$name" "a Qt Widgets header" ;;
        esac
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include' "$file" || true)
done < <(find . \( -path ./.git -o -path './build' -o -path './build-*' \) -prune -o -type f \
    \( -name '*.cpp' -o -name '*.h' -o -name '*.h.in' \) -print0 | sort -z)

# The table above has no cycle, but a folder allowed everything ("*") could close one.
declare -A reached=()
reach() {  # every core folder reached from $1 through the includes found
    local edge
    for edge in "${!edges[@]}"; do
        if [[ ${edge%% *} == "$1" && ! -v reached[${edge#* }] ]]; then
            reached[${edge#* }]=1
            reach "${edge#* }"
        fi
    done
}
declare -A told=()
for edge in $(printf '%s\n' "${!edges[@]}" | tr ' ' : | sort); do
    from=${edge%%:*} to=${edge#*:}
    reached=()
    reach "$to"
    if [[ -v reached[$from] && ! -v told[$to:$from] ]]; then
        echo "core/$from/ and core/$to/ include each other, directly or through another folder"
        told[$edge]=1
        status=1
    fi
done

exit $status
