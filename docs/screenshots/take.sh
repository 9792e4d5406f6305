#!/usr/bin/env bash
# Screenshots of the real program for the README, in a private X server:
#   docs/screenshots/take.sh            (English and German; the Options dialog in all four;
#                                        a run in progress)
# Needs: xvfb x11-apps imagemagick xdotool (apt-get install them). Build first.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$(pwd)/build/bin
out=$(pwd)/docs/screenshots
[ -x "$bin/tessoral" ] || { echo "take.sh: build first" >&2; exit 2; }

shoot() {  # shoot LANGUAGE-NUMBER NAME [options: the Options dialog alone]
    local lang=$1 name=$2 tmp xpid apid
    make_home
    # A folder of made-up photos: skies and hills from ImageMagick's plasma fractal.
    for i in 1 2 3 4 5; do
        convert -seed "$i" -size 1200x800 plasma:skyblue-seagreen -blur 0x2 "$tmp/Holiday/IMG_000$i.jpg"
        touch -d "2026-07-0$i 10:00" "$tmp/Holiday/IMG_000$i.jpg"
    done
    write_settings "$(printf '"Language"=dword:%08x' "$lang")"
    start_program
    sleep 2
    local main preview WIDTH HEIGHT
    main=$(xdotool search --onlyvisible --name '^Tessoral$' | head -1)
    # The Options dialog, left with Cancel.
    click_then_grab "$main" 352 254 '^Options$' "$out/options-$name.png" 237 277
    if [ "${3:-}" = options ]; then
        kill "$apid" "$xpid" 2>/dev/null; wait 2>/dev/null || true
        rm -rf "$tmp"
        return
    fi
    # The stamp as a user sets it up: a text of their own, large enough to read in the preview.
    click_in "$main" 446 342                                   # "Your text"
    click_in "$main" 430 364 key ctrl+a type "Liguria 2026"
    click_in "$main" 410 438 key End Return                    # size 128
    sleep 1
    grab_window "$main" "$out/main-$name.png"
    # The preview window, closed again with its button.
    click_in "$main" 524 254
    sleep 2
    preview=$(xdotool search --onlyvisible --pid "$apid" | grep -vx "$main" | head -1)
    grab_window "$preview" "$out/preview-$name.png"
    eval "$(xdotool getwindowgeometry --shell "$preview")"
    click_in "$preview" $((WIDTH - 45)) $((HEIGHT - 23))
    sleep 1

    # Sign asks first; the answer is No, so no photo changes.
    click_then_grab "$main" 250 499 '^Confirmation$' "$out/confirmation-$name.png" 227 145
    # F1 in the file list: no help file beside the build, so the Information dialog answers.
    click_in "$main" 150 300 key F1
    sleep 2
    grab_and_click "$(xdotool search --name '^Information$' | head -1)" \
        "$out/information-$name.png" 160 145
    # About, closed again with its button.
    click_then_grab "$main" 474 38 '^About$' "$out/about-$name.png" 323 270
    # Closing shows the first exit offer.
    click_in "$main" 552 38
    sleep 2
    grab_window "$(xdotool search --name '^Salvetta$' | head -1)" "$out/offer-$name.png"
    kill "$apid" "$xpid" 2>/dev/null; wait 2>/dev/null || true
    rm -rf "$tmp"
}

shoot_run() {  # a run in the middle of a folder of 60 photos, the originals kept in the Trash
    local tmp xpid apid main i
    make_home
    # Photos of 12 megapixels, so that the run lasts long enough to be seen going on.
    convert -seed 7 -size 1000x750 plasma:skyblue-seagreen -blur 0x2 -resize 4000x3000 \
        -quality 92 "$tmp/photo.jpg"
    for i in $(seq 60); do
        cp "$tmp/photo.jpg" "$tmp/Holiday/IMG_$((1000 + i * 7)).jpg"
        touch -d "2026-07-$((10 + i / 4)) 10:$((i % 60))" "$tmp/Holiday/IMG_$((1000 + i * 7)).jpg"
    done
    write_settings "$(printf '"Outline"=dword:00000001\n"RelativeSize"=dword:00000001\n"KeepInTrash"=dword:00000001')"
    start_program
    sleep 3
    main=$(xdotool search --onlyvisible --name '^Tessoral$' | head -1)
    click_in "$main" 446 342                                   # "Your text"
    click_in "$main" 430 364 key ctrl+a type "© Anna Berg 2026"
    sleep 1
    click_in "$main" 250 499                                   # Sign
    sleep 2
    click_in "$(xdotool search --name '^Confirmation$' | head -1)" 99 145   # Yes
    sleep 2
    grab_window "$main" "$out/run-english.png"
    kill "$apid" "$xpid" 2>/dev/null; wait 2>/dev/null || true
    rm -rf "$tmp"
}

make_home() {  # a throw-away home in $tmp, with an empty folder $tmp/Holiday
    tmp=$(mktemp -d /tmp/tessoral-shots.XXXXXX)
    export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_RUNTIME_DIR=$tmp/run
    export XDG_DATA_HOME=$tmp/home/.local/share
    mkdir -p "$XDG_CONFIG_HOME/Brovik" "$XDG_RUNTIME_DIR" "$tmp/Holiday"
    chmod 700 "$XDG_RUNTIME_DIR"
}

write_settings() {  # write_settings VALUE-LINES: the settings file, opening $tmp/Holiday
    printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Brovik\\Tessoral]\n"LastDir"="%s/Holiday/"\n%s\n' \
        "$tmp" "$1" >"$XDG_CONFIG_HOME/Brovik/Tessoral.reg"
}

start_program() {  # a private X server and the program on it; sets DISPLAY, xpid and apid
    local n=$((100 + RANDOM % 400))
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 & xpid=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    # A working folder with the languages but no help file, so that F1 shows its message.
    mkdir -p "$tmp/app" && ln -s "$bin/Languages" "$tmp/app/Languages"
    (cd "$tmp/app" && exec "$bin/tessoral") >"$tmp/app.log" 2>&1 & apid=$!
}

click_in() {  # click_in WINDOW-ID DX DY [MORE XDOTOOL COMMANDS]: a click at a place in a window
    local X Y WINDOW SCREEN WIDTH HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$1")"
    local dx=$2 dy=$3
    shift 3
    xdotool mousemove $((X + dx)) $((Y + dy)) click 1 "$@"
}

grab_and_click() {  # grab_and_click WINDOW-ID FILE DX DY: a screenshot, then the button that closes it
    grab_window "$1" "$2"
    click_in "$1" "$3" "$4"
    sleep 1
}

click_then_grab() {  # click_then_grab WINDOW-ID DX DY TITLE FILE CLOSE-DX CLOSE-DY
    click_in "$1" "$2" "$3"
    sleep 2
    grab_and_click "$(xdotool search --name "$4" | head -1)" "$5" "$6" "$7"
}

grab_window() {  # grab_window WINDOW-ID FILE
    # Read from the window itself: Xvfb's screen does not always show a modal dialog's pixels.
    # What the outline cuts away is made transparent, as a desktop shows it.
    xwd -id "$1" -silent | convert xwd:- -fill none -draw 'color 0,0 floodfill' \
        -draw "color %[fx:w-1],0 floodfill" "$2" 2>/dev/null ||
        xwd -id "$1" -silent | convert xwd:- "$2"
    echo "saved $2"
}

shoot 1 english
shoot 4 german
shoot 2 italian options
shoot 3 french options
shoot_run
