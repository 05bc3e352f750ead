#!/usr/bin/env bash
# Where "Vue 3D" opens under Xvfb, on screens of three sizes, by --3d or by
# Ctrl+3: beside the main window when the screen has room for both, otherwise
# over it, and always wholly on the screen. No window manager: a window's
# frame is the window.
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
# screen, how it opens, where Vue 3D is expected (x y), and why: the main
# window opens at (483, 176), 772 x 606; Vue 3D is 750 x 500.
while read -r screen how want why; do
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
    [ "$fx $fy $fw $fh" = "483 176 772 606" ] ||
        fail "$screen: the main window is ${fw}x${fh} at $fx,$fy, not 772x606 at 483,176"
    [ "$vw $vh" = "750 500" ] || fail "$screen: Vue 3D is ${vw}x${vh}, not 750x500"
    sw=${screen%x*} sh=${screen#*x}
    ((vx >= 0 && vy >= 0 && vx + vw <= sw && vy + vh <= sh)) ||
        fail "$screen: Vue 3D at $vx,$vy (${vw}x${vh}) lies partly off the screen"
    [ "$vx,$vy" = "$want" ] || fail "$screen: Vue 3D at $vx,$vy, not $want ($why)"
    echo "ok: $screen: $how opens Vue 3D at $vx,$vy, $why, wholly on the screen"
    passed=$((passed + 1))
    kill "$app_pid"
    wait "$app_pid" 2>/dev/null || true
    kill "${pids[-2]}" # this screen's Xvfb
done <<'CASES'
2400x1200 --3d 1255,176 beside the main window, on its right
1920x1080 ctrl+3 1170,176 over the main window, against the right edge (665 pixels of room there, 483 left)
1280x1024 --3d 0,176 over the main window, against the left edge (483 pixels of room there, 25 right)
CASES
echo "e2e view3d place: $passed passed, 0 failed"
