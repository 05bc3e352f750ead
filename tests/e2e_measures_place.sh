#!/usr/bin/env bash
# Where "Mesures" opens under Xvfb, alone and with "Vue 3D" opened after it,
# on screens of four sizes: beside the main window, narrower or shorter where
# the screen is smaller, the main window moved to make room; never over the
# main window or each other, always wholly on the screen. No window manager:
# a window's frame is the window.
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
# screen, what opens the views (--measures, or --measures then Ctrl+3), and
# where the main window and each view are expected (WxH+X+Y). The main window
# opens at (483, 176), 772 x 606, its button at (280, 8); "Mesures" would be
# 1100 x 720 and "Vue 3D" 750 x 500.
while read -r screen how want_form want_views; do
    work=$base/$screen-$how
    mkdir -p "$work/run" && cp "$sample" "$work/run/exemple.bmp"
    start_xvfb "${screen}x24"
    (cd "$work/run" && exec "$app" --seed 7 --measures) &
    app_pid=$!
    pids+=($app_pid)
    form=$(find_window Form1 20) || fail "$screen: the main window did not open"
    measures=$(find_window Mesures 20) || fail "$screen: --measures did not open Mesures"
    windows=("$measures")
    if [ "$how" = both ]; then
        sleep 0.5
        xdotool mousemove --window "$form" 600 20 click 1
        xdotool windowfocus --sync "$form"
        xdotool key ctrl+3
        view=$(find_window "Vue 3D" 20) || fail "$screen: Ctrl+3 did not open Vue 3D"
        windows+=("$view")
    fi
    sleep 1
    at() { read -r x y w h <<<"$(geometry "$1")"; echo "${w}x${h}+$x+$y"; }
    got_form=$(at "$form")
    [ "$got_form" = "$want_form" ] || fail "$screen $how: the main window at $got_form, not $want_form"
    read -r fx fy fw fh <<<"$(geometry "$form")"
    bx=$((fx + 280)) by=$((fy + 8))
    sw=${screen%x*} sh=${screen#*x}
    got_views=
    for w in "${windows[@]}"; do
        read -r x y vw vh <<<"$(geometry "$w")"
        ((x >= 0 && y >= 0 && x + vw <= sw && y + vh <= sh)) ||
            fail "$screen $how: a view at ${vw}x${vh}+$x+$y lies partly off the screen"
        ((x >= fx + fw || x + vw <= fx || y >= fy + fh || y + vh <= fy)) ||
            fail "$screen $how: a view at ${vw}x${vh}+$x+$y covers the main window"
        ((x > bx + 89 || x + vw <= bx || y >= by + 33 || y + vh <= by)) ||
            fail "$screen $how: a view at ${vw}x${vh}+$x+$y covers the button"
        got_views+=${got_views:+,}$(at "$w")
    done
    [ "$got_views" = "$want_views" ] || fail "$screen $how: the views at $got_views, not $want_views"
    if [ "$how" = both ]; then
        read -r mx my mw mh <<<"$(geometry "$measures")"
        read -r vx vy vw vh <<<"$(geometry "$view")"
        ((vx >= mx + mw || vx + vw <= mx || vy >= my + mh || vy + vh <= my)) ||
            fail "$screen: Vue 3D covers Mesures"
    fi
    import -window root "$work/screen.png"
    echo "ok: $screen $how: the main window at $got_form, the views at $got_views"
    passed=$((passed + 1))
    kill "$app_pid"
    wait "$app_pid" 2>/dev/null || true
    kill "${pids[-2]}" # this screen's Xvfb
done <<'CASES'
2560x1440 alone 772x606+483+176 1100x720+1255+176
2560x1440 both 772x606+483+176 1100x720+1255+176,750x500+1255+896
1920x1080 alone 772x606+48+176 1100x720+820+176
1920x1080 both 772x606+48+176 1100x637+820+1,750x442+820+638
1366x768 alone 772x606+0+162 594x720+772+48
1366x768 both 772x606+0+162 594x453+772+1,594x314+772+454
1280x1024 alone 772x606+0+176 508x720+772+176
CASES
echo "e2e measures place: $passed passed, 0 failed"
