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
echo "install layout ok"
