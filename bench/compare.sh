#!/usr/bin/env bash
# One benchmark of a whole stamping job on real photos: Tessoral's Sign run against other ways of
# doing the same job, all on the same files, in rounds whose order rotates so that a busy spell of
# the machine hits every contender alike.
#
#   floor            libjpeg-turbo alone in one process (bench/floor_files.cpp: the program's
#                    settings, progressive out when progressive in, buffers kept, glibc keeping its
#                    heap), decode + encode + write back: the least work the job can take. Every
#                    ratio is against it.
#   Tessoral         the real main window (offscreen) signing the folder (bench/sign_folder.cpp);
#                    the run alone is timed, not the start-up or the listing.
#   Tessoral, keep quality   the same with the Options' "Keep the photo's quality": only the
#                    blocks under the text are encoded again. Its targets: CPU at most 1.0 and
#                    wall time at most 0.6 of the floor.
#   djpeg | cjpeg    one pipeline per photo, float DCT, quality 90, 4:2:0, -progressive for
#                    progressive sources.
#   Pillow           bench/pillow_stamp.py: open, draw a date bottom right, save (quality 90,
#                    4:2:0, progressive when the source was; Pillow's own DCT choice).
#   floor + fsync    the floor making each file durable before the next, as Tessoral does with
#                    its photos: how much of the wall time is the disk's, not the code's.
#
# CPU is user + system time of the timed part; wall is elapsed time. Ratios are medians over the
# rounds of (contender / floor in the same round): 1.10 means 10 % more than the floor. They hold
# per photo and per megapixel alike, since every contender works on the same files.
#
#   bench/compare.sh                    20 photos from Debian's wallpaper packages, 5 rounds
#   ROUNDS=3 bench/compare.sh
#   PHOTOS=~/Pictures/set bench/compare.sh   your own JPEGs instead (copied, never touched)
# Builds in build-bench/, caches the packages and the photos in build-bench/photo-cache/, works in
# build-bench/compare-work/ (a disk, not memory: the photos are copied fresh before every run).
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."

rounds=${ROUNDS:-5}
build=build-bench
cache=$build/photo-cache
work=$build/compare-work
python=/usr/bin/python3  # Debian's, which has python3-pil
tunables=glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=17179869184

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)

# --- What the benchmark needs ----------------------------------------------------------------
scripts/install-deps.sh build
missing=()
for p in libbenchmark-dev libjpeg-turbo-progs python3-pil; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" </dev/null
fi

cmake -S . -B "$build" -G Ninja -DTESSORAL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target sign_folder floor_files

# --- The photos ------------------------------------------------------------------------------
# The photos and where they come from (photo_list, fetch_package).
source bench/photo_set.sh

prepare_photos() {
    local ready=$cache/photos/.ready
    [ -f "$ready" ] && [ "$(cat "$ready")" = "${#photo_list[@]}" ] && return
    echo "Preparing ${#photo_list[@]} photos in $cache/photos (once)..."
    rm -rf "$cache/photos" "$cache/unpacked"
    mkdir -p "$cache/photos"
    local entry package path mode name i=0 mode_opts
    for entry in "${photo_list[@]}"; do
        read -r package path mode <<<"$entry"
        fetch_package "$package"
        if [ ! -d "$cache/unpacked/$package" ]; then
            mkdir -p "$cache/unpacked/$package"
            dpkg-deb -x "$(ls "$cache/debs/${package}"_*.deb | head -1)" "$cache/unpacked/$package"
        fi
        # The plasma photos are all called 2560x1600.jpg: their folder names them.
        name=${path##*/}
        [[ $path == */contents/images/* ]] && name=$(basename "${path%/contents/images/*}").jpg
        mode_opts=()
        [ "$mode" = prog ] && mode_opts=(-progressive)
        i=$((i + 1))
        jpegtran -copy none "${mode_opts[@]}" -outfile \
            "$(printf '%s/%02d-%s-%s' "$cache/photos" "$i" "$mode" "$name")" \
            "$cache/unpacked/$package/$path"
    done
    rm -rf "$cache/unpacked"
    echo "${#photo_list[@]}" >"$ready"
}

if [ -n "${PHOTOS:-}" ]; then
    source_dir=$PHOTOS
else
    prepare_photos
    source_dir=$cache/photos
fi

# --- Where the work happens ------------------------------------------------------------------
mkdir -p "$work"
fstype=$(df --output=fstype "$work" | tail -1 | tr -d ' ')
case $fstype in
tmpfs | ramfs) echo "$work is on $fstype; the benchmark needs a disk." >&2; exit 1 ;;
esac

# Size and progressiveness of every photo, read once (name, megapixels, 1 when progressive).
photo_info=$build/compare-photos.tsv
"$python" - "$source_dir" >"$photo_info" <<'PY'
import os, sys
from PIL import Image
folder = sys.argv[1]
for name in sorted(os.listdir(folder)):
    if name.lower().endswith((".jpg", ".jpeg")):
        with Image.open(os.path.join(folder, name)) as im:
            print(f"{name}\t{im.width * im.height / 1e6:.3f}\t{int(bool(im.info.get('progressive')))}")
PY
names=()
declare -A progressive=()
while IFS=$'\t' read -r name _ prog; do
    names+=("$name")
    if [ "$prog" = 1 ]; then progressive[$name]=1; fi
done <"$photo_info"
[ ${#names[@]} -gt 0 ] || { echo "no JPEG photos in $source_dir" >&2; exit 1; }

fresh_copy() {  # the photos, anew, and settled on the disk before the clock starts
    local into=$1 only=${2:-}
    rm -rf "$work"
    mkdir -p "$into/out"
    while IFS=$'\t' read -r name _ prog; do
        if [ -z "$only" ] || [ "$only" = "$prog" ]; then cp "$source_dir/$name" "$into/"; fi
    done <"$photo_info"
    sync -f "$work"
}

# --- The contenders: each prints "CPU_MS WALL_MS" for one run over $work/photos ---------------
dir=$work/photos
timed() {  # runs a command that prints "... cpu_ms=X wall_ms=Y" and passes on "X Y"
    local line
    if ! line=$("$@" 2>"$work/stderr"); then
        cat "$work/stderr" >&2
        return 1
    fi
    sed -n 's/.*cpu_ms=\([0-9.]*\) wall_ms=\([0-9.]*\).*/\1 \2/p' <<<"$line"
}
run_tessoral() { timed env QT_QPA_PLATFORM=offscreen "$build/sign_folder" "$dir"; }
run_keep() { timed env QT_QPA_PLATFORM=offscreen "$build/sign_folder" --keep-quality "$dir"; }
run_floor() { timed env GLIBC_TUNABLES=$tunables "$build/floor_files" "$dir"; }
run_floor_sync() { timed env GLIBC_TUNABLES=$tunables "$build/floor_files" --sync "$dir"; }
run_pillow() { timed "$python" bench/pillow_stamp.py "$dir"; }

pipelines() {
    local name opts
    for name in "${names[@]}"; do
        opts=()
        if [ -n "${progressive[$name]:-}" ]; then opts=(-progressive); fi
        djpeg -dct float "$dir/$name" |
            cjpeg -dct float -quality 90 -sample 2x2,1x1,1x1 "${opts[@]}" >"$dir/out/$name"
    done
}
run_pipes() {
    local TIMEFORMAT='%R %U %S' real user system
    { time pipelines 2>"$work/pipes.err"; } 2>"$work/pipes.time"
    read -r real user system <"$work/pipes.time"
    awk -v r="$real" -v u="$user" -v s="$system" 'BEGIN { printf "%.1f %.1f\n", (u + s) * 1000, r * 1000 }'
}

contenders=(floor tessoral keep pipes pillow floor_sync)

# One untimed pass over a single photo each, so that no contender's first run loads its libraries.
all_names=("${names[@]}")
names=("${names[0]}")
for c in "${contenders[@]}"; do
    rm -rf "$work" && mkdir -p "$dir/out" && cp "$source_dir/${names[0]}" "$dir/"
    "run_$c" >/dev/null
done
names=("${all_names[@]}")

results=$build/compare-results.txt
: >"$results"
for ((r = 0; r < rounds; r++)); do
    order=()
    for ((i = 0; i < ${#contenders[@]}; i++)); do
        order+=("${contenders[(i + r) % ${#contenders[@]}]}")
    done
    echo "round $((r + 1))/$rounds: ${order[*]}"
    for c in "${order[@]}"; do
        fresh_copy "$dir"
        times=$("run_$c")
        echo "$r $c $times" >>"$results"
    done
done

# --- The table -------------------------------------------------------------------------------
"$python" - "$results" "$photo_info" <<'PY'
import statistics, sys
from collections import defaultdict

photos = [line.rstrip("\n").split("\t") for line in open(sys.argv[2])]
count, megapixels = len(photos), sum(float(p[1]) for p in photos)
progressive = sum(p[2] == "1" for p in photos)
runs = defaultdict(dict)  # round -> contender -> (cpu, wall)
for line in open(sys.argv[1]):
    r, name, cpu, wall = line.split()
    runs[r][name] = (float(cpu), float(wall))
labels = {"floor": "floor (libjpeg-turbo)", "tessoral": "Tessoral Sign run",
          "keep": "Tessoral, keep quality",
          "pipes": "djpeg | cjpeg", "pillow": "Pillow", "floor_sync": "floor + fsync"}

print(f"\n{count} photos ({progressive} progressive), {megapixels:.1f} MP, {len(runs)} rounds; "
      "medians over the rounds, ratios against the floor of the same round (min-max)")
print(f"{'':24}{'CPU ms/photo':>13}{'CPU ms/MP':>11}{'wall ms/photo':>15}{'wall ms/MP':>12}"
      f"   {'CPU ratio':<20}{'wall ratio':<20}")
for name, label in labels.items():
    cpu = [runs[r][name][0] for r in runs]
    wall = [runs[r][name][1] for r in runs]
    cpu_ratio = [runs[r][name][0] / runs[r]["floor"][0] for r in runs]
    wall_ratio = [runs[r][name][1] / runs[r]["floor"][1] for r in runs]
    ratio = lambda v: f"{statistics.median(v):.2f} ({min(v):.2f}-{max(v):.2f})"
    print(f"{label:24}{statistics.median(cpu) / count:13.1f}{statistics.median(cpu) / megapixels:11.2f}"
          f"{statistics.median(wall) / count:15.1f}{statistics.median(wall) / megapixels:12.2f}"
          f"   {ratio(cpu_ratio):<20}{ratio(wall_ratio):<20}")
PY

# --- Selection to box ------------------------------------------------------------------------
# Timed by the program's own benchmark when one offers it: bench/NAME.cpp taking
# "--selection FOLDER" builds as NAME and prints its own lines, here for each kind of photo.
selection_bench=$(grep -l -- '"--selection"' bench/*.cpp 2>/dev/null | head -1 || true)
if [ -n "$selection_bench" ]; then
    target=$(basename "$selection_bench" .cpp)
    cmake --build "$build" --target "$target" >/dev/null
    for kind in baseline progressive; do
        fresh_copy "$dir" "$([ $kind = progressive ] && echo 1 || echo 0)"
        QT_QPA_PLATFORM=offscreen "$build/$target" --selection "$dir" | sed "s/^/selection, $kind: /"
    done
else
    echo "selection: not measured"
fi
rm -rf "$work"
