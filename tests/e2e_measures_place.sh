#!/usr/bin/env bash
# Where "Mesures" opens under Xvfb, on screens of three sizes: beside the main
# window when the screen has room for both, otherwise over it, and always
# wholly on the screen. No window manager: a window's frame is the window.
# Usage: e2e_measures_place.sh BIDULES SAMPLE-BMP
set -euo pipefail
app=$1 sample=$2
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "missing $tool: make test installs it"; exit 1; }
done

base=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$base"
}
trap cleanup EXIT

source "$(dirname "$0")/xvfb.sh"

passed=0
# screen, where Mesures is expected (x y), and why: the main window opens at
# (483, 176), 772 x 606; Mesures is 1100 x 720.
while read -r screen want why; do
    work=$base/$screen
    mkdir -p "$work/run" && cp "$sample" "$work/run/exemple.bmp"
    start_xvfb "${screen}x24"
    (cd "$work/run" && exec "$app" --seed 7 --measures) &
    app_pid=$!
    pids+=($app_pid)
    form=$(find_window Form1 20) || fail "$screen: the main window did not open"
    measures=$(find_window Mesures 20) || fail "$screen: --measures did not open Mesures"
    sleep 1
    read -r fx fy fw fh <<<"$(geometry "$form")"
    read -r mx my mw mh <<<"$(geometry "$measures")"
    [ "$fx $fy $fw $fh" = "483 176 772 606" ] ||
        fail "$screen: the main window is ${fw}x${fh} at $fx,$fy, not 772x606 at 483,176"
    [ "$mw $mh" = "1100 720" ] || fail "$screen: Mesures is ${mw}x${mh}, not 1100x720"
    sw=${screen%x*} sh=${screen#*x}
    ((mx >= 0 && my >= 0 && mx + mw <= sw && my + mh <= sh)) ||
        fail "$screen: Mesures at $mx,$my (${mw}x${mh}) lies partly off the screen"
    [ "$mx,$my" = "$want" ] || fail "$screen: Mesures at $mx,$my, not $want ($why)"
    echo "ok: $screen: Mesures at $mx,$my, $why, wholly on the screen"
    passed=$((passed + 1))
    kill "$app_pid"
    wait "$app_pid" 2>/dev/null || true
    kill "${pids[-2]}" # this screen's Xvfb
done <<'CASES'
2400x1200 1255,176 beside the main window, on its right
1920x1080 820,176 over the main window, against the right edge (665 pixels of room there, 483 left)
1280x1024 0,176 over the main window, against the left edge (483 pixels of room there, 25 right)
CASES
echo "e2e measures place: $passed passed, 0 failed"
