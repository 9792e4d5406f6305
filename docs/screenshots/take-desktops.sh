#!/usr/bin/env bash
# Screenshots of the main window on other desktops, for the README:
#   docs/screenshots/take-desktops.sh   (on Wayland, and on a screen scaled to 200 %)
# The program is build/bin/tessoral, or the one in the folder TESSORAL_BIN names.
# Needs: xvfb imagemagick xdotool weston qt6-wayland (apt-get install them). Build first.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=${TESSORAL_BIN:-$(pwd)/build/bin}
out=$(pwd)/docs/screenshots
[ -x "$bin/tessoral" ] || { echo "take-desktops.sh: build first" >&2; exit 2; }

shoot() {  # shoot wayland|scaled FILE
    local mode=$1 file=$2 tmp display xpid wpid apid screen=1280x1024 env=()
    tmp=$(mktemp -d /tmp/tessoral-shots.XXXXXX)
    export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_RUNTIME_DIR=$tmp/run
    mkdir -p "$XDG_CONFIG_HOME/Brovik" "$XDG_RUNTIME_DIR" "$tmp/Holiday"
    chmod 700 "$XDG_RUNTIME_DIR"
    for i in 1 2 3; do
        convert -seed "$i" -size 1200x800 plasma:skyblue-seagreen -blur 0x2 "$tmp/Holiday/IMG_000$i.jpg"
        touch -d "2026-07-0$i 10:00" "$tmp/Holiday/IMG_000$i.jpg"
    done
    printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n"LastDir"="%s/Holiday/"\n' \
        "$tmp" >"$XDG_CONFIG_HOME/Brovik/Tessoral.reg"
    [ "$mode" = scaled ] && screen=2600x2100
    Xvfb -displayfd 3 -nolisten tcp -screen 0 "${screen}x24" 3>"$tmp/display" >/dev/null 2>&1 &
    xpid=$!
    for _ in $(seq 50); do [ -s "$tmp/display" ] && break; sleep 0.1; done
    display=$(cat "$tmp/display")
    export DISPLAY=":$display"
    xdotool mousemove 0 "${screen#*x}"  # the pointer out of the picture: weston draws its own
    if [ "$mode" = wayland ]; then
        # Weston's output in a window of the X server, on a desktop of a quiet blue.
        printf '[core]\nidle-time=0\n[shell]\nbackground-color=0xff3b6e8f\npanel-position=none\nlocking=false\nanimation=none\nstartup-animation=none\n' \
            >"$tmp/weston.ini"
        weston --backend=x11-backend.so --use-pixman --width=1000 --height=760 \
            --socket=wayland-shots --config="$tmp/weston.ini" >/dev/null 2>&1 &
        wpid=$!
        sleep 3
        env+=(QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=wayland-shots)
    else
        env+=(QT_SCALE_FACTOR=2)
    fi
    mkdir -p "$tmp/app" && ln -s "$bin/Languages" "$tmp/app/Languages"
    (cd "$tmp/app" && exec env "${env[@]}" "$bin/tessoral") >"$tmp/app.log" 2>&1 &
    apid=$!
    sleep 4
    # Weston draws the pointer where it last saw it: on its desktop, away from the window.
    [ "$mode" = wayland ] && xdotool mousemove 2 2 && sleep 0.5 && xdotool mousemove 0 "${screen#*x}"
    sleep 1
    import -window root "$tmp/screen.png"
    if [ "$mode" = wayland ]; then
        # The window with a margin of the desktop around it, so that its corners show; the
        # pointer, at the output's corner, left out.
        local box
        box=$(convert "$tmp/screen.png" -crop 960x720+30+30 +repage -trim -format '%w %h %X %Y' info:)
        read -r w h x y <<<"${box//+/}"
        convert "$tmp/screen.png" -crop "$((w + 48))x$((h + 48))+$((x + 6))+$((y + 6))" +repage "$file"
    else
        local X Y WIDTH HEIGHT SCREEN WINDOW
        eval "$(xdotool getwindowgeometry --shell "$(xdotool search --onlyvisible --name '^Tessoral$' | head -1)")"
        convert "$tmp/screen.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$file"
    fi
    echo "saved $file"
    kill "$apid" 2>/dev/null || true
    [ "$mode" = wayland ] && kill "$wpid" 2>/dev/null
    kill "$xpid" 2>/dev/null; wait 2>/dev/null || true
    rm -rf "$tmp"
}

shoot wayland "$out/main-wayland.png"
shoot scaled "$out/main-200-percent.png"
