#!/usr/bin/env bash
# What signing does to a real photo's metadata, read by exiftool, the field's reference reader.
#
# Every photo of the benchmark set that carries camera Exif (bench/photo_set.sh), as the package
# has it, is copied twice, turned on its side (Orientation 6) and given an XMP sidecar made from it
# (NAME.jpg.xmp). The second copy is geotagged too: Exif GPS, XMP exif:GPS… and an IPTC Extension
# location with its coordinates and its city. The real program then signs the first folder, and the
# second with --remove-location, from the command line. `exiftool -a -G1 -s -n` reads each photo
# and sidecar before and after; only these changes may appear:
#   the orientation, now 1 (IFD0, XMP-tiff), in the photo and the sidecar;
#   the pixel dimensions, now the new picture's (IFD0, ExifIFD, XMP-tiff, XMP-exif);
#   the thumbnails, gone (IFD1, Photoshop:PhotoshopThumbnail, XMP-xmp:Thumbnails);
#   blocks describing the old file's coding, gone (MPF, Adobe APP14, JFXX), and a JFIF header
#   where there was none;
#   with --remove-location, every coordinate gone (GPS, XMP-exif:GPS…, XMP-iptcExt:…GPS…), in the
#   photo and the sidecar;
#   what describes the file rather than the photo (System, File but its comment, Composite).
# Any other tag that changed, appeared or went is named, and the script exits 1.
#
#   scripts/metadata-roundtrip.sh
#   PHOTOS=~/Pictures/set scripts/metadata-roundtrip.sh    your own JPEGs (copied, never touched)
# Builds build/ if needed; caches the photos in build-bench/photo-cache/originals, works in
# build-bench/metadata-work.
set -euo pipefail
shopt -s inherit_errexit nullglob
cd "$(dirname "$0")/.."

build=build
cache=build-bench/photo-cache
work=build-bench/metadata-work
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)

scripts/install-deps.sh test
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target tessoral

source bench/photo_set.sh
if [ -n "${PHOTOS:-}" ]; then
    source_dir=$PHOTOS
else
    source_dir=$cache/originals
    mkdir -p "$source_dir"
    for entry in "${photo_list[@]}"; do
        read -r package path _ <<<"$entry"
        name=${path##*/}
        [[ $path == */contents/images/* ]] && name=$(basename "${path%/contents/images/*}").jpg
        [ -s "$source_dir/$name" ] && continue
        fetch_package "$package"
        dpkg-deb --fsys-tarfile "$(ls "$cache/debs/${package}"_*.deb | head -1)" |
            tar -xO "./$path" >"$source_dir/$name"
    done
fi

mapfile -t photos < <(exiftool -q -q -if '$IFD0:Make' -p '$FileName' "$source_dir" | sort)
[ ${#photos[@]} -gt 0 ] || { echo "no photo with camera Exif in $source_dir" >&2; exit 1; }

rm -rf "$work"
for mode in kept removed; do
    dir=$work/$mode
    mkdir -p "$dir"
    for photo in "${photos[@]}"; do
        cp "$source_dir/$photo" "$dir/$photo"
        geotag=()
        [ "$mode" = removed ] && geotag=(
            -GPSLatitude=48.8566 -GPSLatitudeRef=N -GPSLongitude=2.3522 -GPSLongitudeRef=E
            -XMP-exif:GPSLatitude=48.8566 -XMP-exif:GPSLongitude=2.3522
            '-XMP-iptcExt:LocationCreated={City=Paris,GPSLatitude=48.8566,GPSLongitude=2.3522}'
        )
        exiftool -q -q -overwrite_original -n -IFD0:Orientation=6 "${geotag[@]}" "$dir/$photo"
        exiftool -q -q -o "$dir/$photo.xmp" "$dir/$photo"
        exiftool -a -G1 -s -n "$dir/$photo" >"$dir/$photo.before"
        exiftool -a -G1 -s -n "$dir/$photo.xmp" >"$dir/$photo.xmp.before"
    done
    options=()
    [ "$mode" = removed ] && options=(--remove-location)
    QT_QPA_PLATFORM=offscreen "$build/bin/tessoral" --sign "$dir" --text "© Tessoral" \
        "${options[@]}" 2>"$dir/run.log" || { cat "$dir/run.log"; exit 1; }
    for photo in "${photos[@]}"; do
        exiftool -a -G1 -s -n "$dir/$photo" >"$dir/$photo.after"
        exiftool -a -G1 -s -n "$dir/$photo.xmp" >"$dir/$photo.xmp.after"
    done
done

python3 - "$work" "${photos[@]}" <<'EOF'
import re, sys
from collections import Counter

work, photos = sys.argv[1], sys.argv[2:]
LINE = re.compile(r'^\[([^\]]+)\]\s+(\S+)\s*: (.*)$')

def read(path):
    tags = Counter()
    for line in open(path, encoding='utf-8', errors='replace'):
        m = LINE.match(line.rstrip('\n'))
        if m:
            tags[(m.group(1), m.group(2), m.group(3))] += 1
    return tags

def value(tags, group, tag):
    return next((v for (g, t, v) in tags if g == group and t == tag), None)

ORIENTATION = {('IFD0', 'Orientation'), ('XMP-tiff', 'Orientation')}
WIDTHS = {('IFD0', 'ImageWidth'), ('ExifIFD', 'ExifImageWidth'), ('XMP-tiff', 'ImageWidth'),
          ('XMP-exif', 'ExifImageWidth')}
HEIGHTS = {('IFD0', 'ImageHeight'), ('ExifIFD', 'ExifImageHeight'), ('XMP-tiff', 'ImageHeight'),
           ('XMP-exif', 'ExifImageHeight')}

def is_coordinate(group, tag):
    return group == 'GPS' or (group == 'XMP-exif' and tag.startswith('GPS')) or \
        (group == 'XMP-iptcExt' and 'GPS' in tag)

def allowed(group, tag, before, after, change, removing, sidecar, had_jfif):
    if group in ('System', 'Composite', 'ExifTool') and tag != 'Warning':
        return True
    if group == 'File':
        return tag != 'Comment' and not sidecar
    if (group, tag) in ORIENTATION:
        return change != 'gone' and after == '1'
    if removing and is_coordinate(group, tag):
        return change == 'gone'
    if sidecar:
        return False
    if (group, tag) in WIDTHS | HEIGHTS:
        return change == 'changed'
    if group == 'IFD1' or group.startswith('MPF') or group.startswith('MPImage') or \
            group in ('Adobe', 'JFXX') or (group, tag) == ('Photoshop', 'PhotoshopThumbnail') or \
            (group == 'XMP-xmp' and tag.startswith('Thumbnail')):
        return change == 'gone'
    if group == 'JFIF':
        return not had_jfif and change == 'new'
    return False

failures = 0
for mode in ('kept', 'removed'):
    for photo in photos:
        for name, sidecar in ((photo, False), (photo + '.xmp', True)):
            base = f'{work}/{mode}/{name}'
            before, after = read(base + '.before'), read(base + '.after')
            width, height = value(after, 'File', 'ImageWidth'), value(after, 'File', 'ImageHeight')
            had_jfif = any(g == 'JFIF' for (g, _, _) in before)
            keys = {(g, t) for (g, t, _) in before} | {(g, t) for (g, t, _) in after}
            allowed_changes, others = [], []
            for group, tag in sorted(keys):
                was = sorted(v for (g, t, v) in before.elements() if (g, t) == (group, tag))
                now = sorted(v for (g, t, v) in after.elements() if (g, t) == (group, tag))
                if was == now:
                    continue
                change = 'gone' if not now else 'new' if not was else 'changed'
                ok = allowed(group, tag, was, now[0] if now else None, change,
                             mode == 'removed', sidecar, had_jfif)
                if ok and (group, tag) in WIDTHS:
                    ok = now == [width]
                if ok and (group, tag) in HEIGHTS:
                    ok = now == [height]
                text = f'[{group}] {tag}: {"; ".join(was) or "-"} -> {"; ".join(now) or "-"}'
                (allowed_changes if ok else others).append(text)
            print(f'{mode:8} {name}: {sum(before.values())} tags before, '
                  f'{len(allowed_changes)} allowed changes, {len(others)} other changes')
            for text in others:
                print(f'    CHANGED {text[:160]}')
            failures += len(others)
print('every change was an allowed one' if failures == 0 else f'{failures} other changes')
sys.exit(1 if failures else 0)
EOF
