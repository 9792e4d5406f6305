#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks the layout a desktop relies on.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
lib=$(ls -d "$prefix"/lib*/tessoral)
for f in "$lib/tessoral" "$lib/Languages/English.lng" "$lib/Languages/German.lng" "$lib/Tessoral.chm" \
         "$prefix/bin/tessoral" "$prefix/share/applications/tessoral.desktop" \
         "$prefix/share/icons/hicolor/256x256/apps/tessoral.png" "$prefix/share/man/man1/tessoral.1"; do
    [ -e "$f" ] || { echo "missing: $f"; exit 1; }
done
[ -x "$prefix/bin/tessoral" ] || { echo "launcher not executable"; exit 1; }
# The menu entry names the folder of the configured prefix as its working folder.
grep -qE "^Path=/.*/lib[^/]*/tessoral$" "$prefix/share/applications/tessoral.desktop" ||
    { echo "the menu entry does not start in the program's folder"; exit 1; }
# Signing from a script keeps the caller's folder, so that relative paths hold.
mkdir -p "$prefix/work/photos"
(cd "$prefix/work" && "$prefix/bin/tessoral" --sign photos >/dev/null 2>&1) ||
    { echo "the launcher lost the caller's folder"; exit 1; }
# File managers offer it for photos, and hand it the files chosen.
grep -qE "^Exec=/.*/tessoral %F$" "$prefix/share/applications/tessoral.desktop" ||
    { echo "the menu entry takes no files"; exit 1; }
grep -qx "MimeType=image/jpeg;" "$prefix/share/applications/tessoral.desktop" ||
    { echo "the menu entry is not offered for photos"; exit 1; }
# The window starts in the program's folder: what it is given is made absolute first.
fake=$(mktemp -d)
trap 'rm -rf "$prefix" "$fake"' EXIT
mkdir -p "$fake/bin" "$fake/lib/tessoral"
cp "$prefix/bin/tessoral" "$fake/bin/tessoral"
printf '#!/bin/sh\nprintf "%%s|" "$PWD" "$@"\n' >"$fake/lib/tessoral/tessoral"
chmod +x "$fake/lib/tessoral/tessoral"
given=$(cd "$prefix/work" && "$fake/bin/tessoral" photos "/abs/a b.jpg" --x)
[ "$given" = "$fake/lib/tessoral|$prefix/work/photos|/abs/a b.jpg|--x|" ] ||
    { echo "the launcher passed the window: $given"; exit 1; }
echo "install layout ok"
