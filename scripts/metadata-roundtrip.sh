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
#   blocks describing the old file's coding, gone (Adobe APP14, JFXX), and a JFIF header where
#   there was none;
#   in a multi-picture file, the primary's length and the other pictures' starts (MPF index);
#   with --remove-location, every coordinate gone (GPS, XMP-exif:GPS…, XMP-iptcExt:…GPS…), in the
#   photo and the sidecar;
#   what describes the file rather than the photo (System, File but its comment, Composite).
# Any other tag that changed, appeared or went is named, and the script exits 1.
# Two files are made from the first photos as they are prepared: a motion photo (motion.jpg: a
# video after the picture, which Google's XMP places by its distance from the file's end) and a
# multi-picture file (multi-picture.jpg: an MPF index naming two second pictures after it, each
# a prepared photo, so geotagged in the second folder). Their video and second pictures must come
# out byte for byte (exiftool -b -MPImage2, -MPImage3), but for the second pictures' GPS data,
# which --remove-location clears in place.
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

made=(motion.jpg multi-picture.jpg)
[ ${#photos[@]} -ge 3 ] || { echo "the files made need 3 photos with camera Exif" >&2; exit 1; }

# In folder $1, from its prepared photos $2, $3 and $4: motion.jpg, $2 with a video after it and
# the XMP that places it, and multi-picture.jpg, $2 with an MPF index naming $3 and $4 after it.
make_followed() {
    local dir=$1
    exiftool -q -q -xmp -b "$dir/$2" >"$dir/motion.xmp.tmp" || true
    head -c 300000 /dev/urandom >"$dir/motion.video.tmp"
    python3 - "$dir" "$2" "$3" "$4" <<'EOF'
import os, struct, sys
folder, first, second, third = sys.argv[1:]
path = lambda name: os.path.join(folder, name)
video = b'\0\0\0\x18ftypmp42\0\0\0\0mp42isom' + open(path('motion.video.tmp'), 'rb').read()
open(path('motion.video.tmp'), 'wb').write(video)
description = (
    '<rdf:Description rdf:about="" xmlns:GCamera="http://ns.google.com/photos/1.0/camera/"'
    ' xmlns:Container="http://ns.google.com/photos/1.0/container/"'
    ' xmlns:Item="http://ns.google.com/photos/1.0/container/item/"'
    ' GCamera:MotionPhoto="1" GCamera:MotionPhotoVersion="1" GCamera:MicroVideo="1"'
    f' GCamera:MicroVideoVersion="1" GCamera:MicroVideoOffset="{len(video)}">'
    '<Container:Directory><rdf:Seq><rdf:li rdf:parseType="Resource"><Container:Item'
    ' Item:Mime="image/jpeg" Item:Semantic="Primary" Item:Length="0" Item:Padding="0"/></rdf:li>'
    '<rdf:li rdf:parseType="Resource"><Container:Item Item:Mime="video/mp4"'
    f' Item:Semantic="MotionPhoto" Item:Length="{len(video)}"/></rdf:li></rdf:Seq>'
    '</Container:Directory></rdf:Description>')
xmp = open(path('motion.xmp.tmp'), 'rb').read().decode('utf-8')
if '</rdf:RDF>' in xmp:
    xmp = xmp.replace('</rdf:RDF>', description + '</rdf:RDF>', 1)
else:
    xmp = ('<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>'
           '<x:xmpmeta xmlns:x="adobe:ns:meta/">'
           '<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">' + description +
           '</rdf:RDF></x:xmpmeta><?xpacket end="w"?>')
open(path('motion.xmp.tmp'), 'wb').write(xmp.encode('utf-8'))

# The index as cameras write it (CIPA DC-007): big-endian, right after the Exif, its version,
# the number of pictures and their entries, then an attribute directory.
primary = open(path(first), 'rb').read()
others = [open(path(name), 'rb').read() for name in (second, third)]
count = len(others) + 1
entries_at = 8 + 2 + 3 * 12 + 4
attributes = struct.pack('>HHHI4sHHII', 2, 0xB000, 7, 4, b'0100', 0xB101, 4, 1, 1) + bytes(4)
def body(entries):
    return (b'MPF\0MM\0*' + struct.pack('>IH', 8, 3) +
            struct.pack('>HHI4s', 0xB000, 7, 4, b'0100') +
            struct.pack('>HHII', 0xB001, 4, 1, count) +
            struct.pack('>HHII', 0xB002, 7, 16 * count, entries_at) +
            struct.pack('>I', entries_at + 16 * count) + entries + attributes)
at = 2
while primary[at] == 0xFF and primary[at + 1] in (0xE0, 0xE1):
    at += 2 + int.from_bytes(primary[at + 2:at + 4], 'big')
size = len(body(bytes(16 * count)))
header = at + 4 + 4  # the byte after "MPF\0": offsets count from there
length = len(primary) + 4 + size
entries = struct.pack('>IIIHH', 0x20030000, length, 0, 0, 0)  # the representative primary
offset = length - header
for other in others:
    entries += struct.pack('>IIIHH', 0, len(other), offset, 0, 0)
    offset += len(other)
segment = b'\xFF\xE2' + struct.pack('>H', size + 2) + body(entries)
with open(path('multi-picture.jpg'), 'wb') as out:
    out.write(primary[:at] + segment + primary[at:] + b''.join(others))
EOF
    cp "$dir/$2" "$dir/motion.jpg"
    exiftool -q -q -overwrite_original "-xmp<=$dir/motion.xmp.tmp" "$dir/motion.jpg"
    cat "$dir/motion.video.tmp" >>"$dir/motion.jpg"
    rm "$dir/motion.xmp.tmp" "$dir/motion.video.tmp"
}

# What follows the pictures of the files made in folder $1, into files named .before or .after
# ($2).
followed() {
    local dir=$1 video_size
    video_size=$(exiftool -q -q -s3 -XMP-GCamera:MicroVideoOffset "$dir/motion.jpg")
    tail -c "${video_size:-0}" "$dir/motion.jpg" >"$dir/motion.video.$2"
    for n in 2 3; do
        exiftool -q -q -b "-MPImage$n" "$dir/multi-picture.jpg" >"$dir/mp$n.$2"
    done
}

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
    done
    make_followed "$dir" "${photos[@]:0:3}"
    for photo in "${photos[@]}" "${made[@]}"; do
        [[ " ${made[*]} " == *" $photo "* ]] && exiftool -q -q -o "$dir/$photo.xmp" "$dir/$photo"
        exiftool -a -G1 -s -n "$dir/$photo" >"$dir/$photo.before"
        exiftool -a -G1 -s -n "$dir/$photo.xmp" >"$dir/$photo.xmp.before"
    done
    followed "$dir" before
    options=()
    [ "$mode" = removed ] && options=(--remove-location)
    QT_QPA_PLATFORM=offscreen "$build/bin/tessoral" --sign "$dir" --text "© Tessoral" \
        "${options[@]}" 2>"$dir/run.log" || { cat "$dir/run.log"; exit 1; }
    for photo in "${photos[@]}" "${made[@]}"; do
        exiftool -a -G1 -s -n "$dir/$photo" >"$dir/$photo.after"
        exiftool -a -G1 -s -n "$dir/$photo.xmp" >"$dir/$photo.xmp.after"
    done
    followed "$dir" after
done

# What follows the pictures, byte for byte; the second pictures' GPS gone when asked, in place.
followed_failures=0
for mode in kept removed; do
    for part in motion.video mp2 mp3; do
        before=$work/$mode/$part.before after=$work/$mode/$part.after
        size=$(stat -c %s "$after")
        if [ ! -s "$before" ]; then
            verdict="NOT FOUND in the file made"
        elif [ "$mode" = removed ] && [ "$part" != motion.video ]; then
            verdict="$size bytes, its GPS data cleared in place"
            if [ "$(stat -c %s "$before")" != "$size" ] ||
                [ -z "$(exiftool -q -q -GPS:all -s "$before")" ] ||
                [ -n "$(exiftool -q -q -GPS:all -s "$after")" ]; then
                verdict="NOT the same picture without its GPS data"
            fi
        elif cmp -s "$before" "$after"; then
            verdict="$size bytes, byte for byte"
        else
            verdict="CHANGED"
        fi
        echo "$mode: $part: $verdict"
        [[ $verdict == [A-Z]* ]] && followed_failures=$((followed_failures + 1))
    done
done

python3 - "$work" "$followed_failures" "${photos[@]}" "${made[@]}" <<'EOF'
import re, sys
from collections import Counter

work, followed_failures, photos = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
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
    if (group, tag) == ('MPImage1', 'MPImageLength') or \
            (group.startswith('MPImage') and group != 'MPImage1' and tag == 'MPImageStart'):
        return change == 'changed'
    if group == 'IFD1' or \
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
sys.exit(1 if failures or followed_failures else 0)
EOF
