# Helpers for the tests that run the window under Xvfb; sourced by them.
# Needs: work (a scratch folder) and pids (an array of processes to end).

# Starts Xvfb on a free display, with a screen of the size given (default
# 1280x1024x24), and points DISPLAY at it. It tells the display on a pipe;
# -noreset keeps it from resetting, and refusing connections meanwhile, each
# time its last client leaves.
start_xvfb() {
    local fd display
    exec {fd}<> <(:)
    Xvfb -displayfd "$fd" -screen 0 "${1:-1280x1024x24}" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    read -r -t 20 -u "$fd" display || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
    export DISPLAY=:$display
    export XDG_RUNTIME_DIR=$work/xdg
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
    unset QT_QPA_PLATFORM WAYLAND_DISPLAY
}

fail() {
    echo "FAIL: $*"
    echo "visible windows:"
    xdotool search --onlyvisible --name . 2>/dev/null | while read -r w; do
        echo "  $w $(xdotool getwindowname "$w" 2>/dev/null)"
    done
    exit 1
}

find_window() { # name, seconds: prints the first visible window of that name
    local end=$((SECONDS + $2)) id
    while ((SECONDS < end)); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.2
    done
    return 1
}

surface() { # window, file: the 750 x 500 drawing surface of the window
    local geo x y
    geo=$(xdotool getwindowgeometry --shell "$1")
    x=$(sed -n 's/^X=//p' <<<"$geo")
    y=$(sed -n 's/^Y=//p' <<<"$geo")
    import -window root -crop "750x500+$((x + 10))+$((y + 50))" +repage "$2"
}

same() { # two images: the count of pixels that differ
    compare -metric AE "$1" "$2" null: 2>&1 || true
}

gone() { # name, seconds: waits until no window of that name is visible
    local end=$((SECONDS + $2))
    while ((SECONDS < end)); do
        xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
        sleep 0.2
    done
    return 1
}

geometry() { # window: "X Y WIDTH HEIGHT"
    local geo
    geo=$(xdotool getwindowgeometry --shell "$1")
    echo "$(sed -n 's/^X=//p' <<<"$geo") $(sed -n 's/^Y=//p' <<<"$geo")" \
        "$(sed -n 's/^WIDTH=//p' <<<"$geo") $(sed -n 's/^HEIGHT=//p' <<<"$geo")"
}

grab() { # window, file
    local x y w h
    read -r x y w h <<<"$(geometry "$1")"
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$2"
}
