#!/usr/bin/env bash
# Where "Vue 3D" opens under Xvfb, on screens of three sizes, by --3d or by
# Ctrl+3: beside the main window, narrower where the screen is smaller, the
# main window moved to make room; never over it, always wholly on the screen.
# No window manager: a window's frame is the window.
# Usage: e2e_view3d_place.sh BIDULES SAMPLE-BMP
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
# screen, how it opens, where the main window and Vue 3D are expected
# (WxH+X+Y), and why: the main window opens at (483, 176), 772 x 606; Vue 3D
# would be 750 x 500.
while read -r screen how form_at want why; do
    work=$base/$screen
    mkdir -p "$work/run" && cp "$sample" "$work/run/exemple.bmp"
    start_xvfb "${screen}x24"
    args=(--seed 7)
    [ "$how" = --3d ] && args+=(--3d)
    (cd "$work/run" && exec "$app" "${args[@]}") &
    app_pid=$!
    pids+=($app_pid)
    form=$(find_window Form1 20) || fail "$screen: the main window did not open"
    if [ "$how" = ctrl+3 ]; then
        sleep 0.5
        # Until it opens, the program has loaded no OpenGL driver.
        gl=$(grep -c -e '_dri\.so' -e 'libGLX_mesa' "/proc/$app_pid/maps" || true)
        [ "$gl" = 0 ] || fail "$screen: OpenGL is loaded ($gl mappings) before Vue 3D opens"
        xdotool mousemove --window "$form" 600 20 click 1
        xdotool windowfocus --sync "$form"
        xdotool key ctrl+3
    fi
    view=$(find_window "Vue 3D" 20) || fail "$screen: $how did not open Vue 3D"
    gl=$(grep -c -e '_dri\.so' -e 'libGLX_mesa' "/proc/$app_pid/maps" || true)
    ((gl > 0)) || fail "$screen: Vue 3D open, yet no OpenGL driver loaded"
    sleep 1
    read -r fx fy fw fh <<<"$(geometry "$form")"
    read -r vx vy vw vh <<<"$(geometry "$view")"
    [ "${fw}x${fh}+$fx+$fy" = "$form_at" ] ||
        fail "$screen: the main window is ${fw}x${fh} at $fx,$fy, not $form_at"
    ((vx >= fx + fw || vx + vw <= fx || vy >= fy + fh || vy + vh <= fy)) ||
        fail "$screen: Vue 3D at ${vw}x${vh}+$vx+$vy covers the main window"
    sw=${screen%x*} sh=${screen#*x}
    ((vx >= 0 && vy >= 0 && vx + vw <= sw && vy + vh <= sh)) ||
        fail "$screen: Vue 3D at $vx,$vy (${vw}x${vh}) lies partly off the screen"
    [ "${vw}x${vh}+$vx+$vy" = "$want" ] || fail "$screen: Vue 3D at ${vw}x${vh}+$vx+$vy, not $want ($why)"
    echo "ok: $screen: $how opens Vue 3D at $want, $why, wholly on the screen"
    passed=$((passed + 1))
    kill "$app_pid"
    wait "$app_pid" 2>/dev/null || true
    kill "${pids[-2]}" # this screen's Xvfb
done <<'CASES'
2560x1440 --3d 772x606+483+176 750x500+1255+176 beside the main window, on its right
1920x1080 ctrl+3 772x606+398+176 750x500+1170+176 beside it, the main window moved left as far as needed
1366x768 --3d 772x606+0+162 594x500+772+162 narrower, the main window lifted onto the screen and moved to its left edge
CASES
echo "e2e view3d place: $passed passed, 0 failed"
