#!/usr/bin/env bash
# Runs one of the scripts here against the real program, as a screen reader user has it: in an
# X server of its own, with a session bus of its own and the accessibility bus and registry on it.
# Usage: tests/atspi/run.sh SCRIPT [unittest arguments]
# The environment names the build: TESSORAL_BIN_DIR, TESSORAL_SOURCE_DIR, TESSORAL_PHOTOS_TOOL.
set -euo pipefail

if [ "${1:-}" != --inside ]; then
    # The buses' sockets go to a runtime folder of this run, not to the user's home.
    XDG_RUNTIME_DIR=$(mktemp -d)
    export XDG_RUNTIME_DIR
    trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
    # -noreset: between two programs no client is connected, and a server that resets then
    # turns the next one away while it does.
    xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
        dbus-run-session -- "$0" --inside "$@"
    exit
fi
shift

# A window manager gives each new window the keyboard focus, as on a user's desktop; without
# one a window only gets it from a click.
openbox --sm-disable >/dev/null 2>&1 &
window_manager=$!
# The accessibility bus: a bus daemon of its own, whose address the session bus hands out.
/usr/libexec/at-spi-bus-launcher --launch-immediately &
launcher=$!
trap 'kill "$launcher" "$window_manager" 2>/dev/null || true' EXIT

# The window manager is up once it tells the desktop's number.
for _ in $(seq 100); do
    xdotool get_desktop >/dev/null 2>&1 && break
    sleep 0.1
done

# Ready once the session bus knows it.
for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
        org.a11y.Bus.GetAddress >/dev/null 2>&1; then
        break
    fi
    sleep 0.1
done

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
# Debian's python: it has the GObject bindings pyatspi stands on, which another on PATH may lack.
/usr/bin/python3 "$@"
