#!/usr/bin/env bash
# Installs the Debian packages that building and testing Tessoral need, when any is missing.
# Usage: scripts/install-deps.sh [build|test]
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libjpeg62-turbo-dev fonts-dejavu-core fp-utils)
# Qt's own texts (file and colour pickers, message box buttons) in the program's languages.
packages+=(qt6-translations-l10n)
# The X server is asked whether a compositor runs; Wayland desktops need Qt's plugin for them.
packages+=(libxcb1-dev qt6-wayland)
# The help window reads the help file with chmlib.
packages+=(libchm-dev)
# The photo's Exif, XMP and IPTC data, kept when it is signed.
packages+=(libexiv2-dev)
if [ "${1:-build}" = test ]; then
    packages+=(googletest libgtest-dev clang-format xvfb xauth xdotool clang-14 libclang-rt-14-dev)
    # The save drills: strace kills and fails each system call; setpriv runs them unprivileged.
    packages+=(strace util-linux)
    # The task bar progress test starts a session bus of its own.
    packages+=(dbus-daemon)
    # The accessibility tests read the windows as a screen reader does, on an accessibility bus
    # of their own, with Debian's python and its AT-SPI bindings.
    packages+=(python3-pyatspi at-spi2-core dbus-bin)
    # The desktops the end-to-end tests put the program on: a window manager, a compositing
    # manager, a Wayland compositor.
    packages+=(openbox xcompmgr weston)
    # An independent reader of what a signed photo keeps; the Adobe RGB profile of its fixtures.
    packages+=(libimage-exiftool-perl libgs-common)
fi
# ccache only speeds up rebuilds; take it when the registry has it.
optional=(ccache)

missing=()
for p in "${packages[@]}" "${optional[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
