#!/usr/bin/env bash
# "Vue 3D" as a person uses it, under Xvfb: opened by --3d beside the main
# window; its front view with each bidule on the main window's pixel for it;
# turned by a drag, brought closer by the wheel, back to the front by the key
# 0 and by a double-click; closed during a run, which goes on, and opened
# again by Ctrl+3; gone with the main window, which ends the program.
# Usage: e2e_view3d.sh BIDULES BIDULES-CLI WM-CLOSE SAMPLE-BMP
set -euo pipefail
app=$1 cli=$2 wm_close=$3 sample=$4
for tool in Xvfb xdotool import compare convert; do
    command -v "$tool" >/dev/null || { echo "missing $tool: make test installs it"; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    if [ -n "${BIDULES_E2E_KEEP:-}" ]; then
        mkdir -p "$BIDULES_E2E_KEEP" && cp "$work"/*.png "$BIDULES_E2E_KEEP"/ 2>/dev/null || true
    fi
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$0")/xvfb.sh"
start_xvfb 2400x1200x24 # wide enough for both windows side by side

# The bidules' pixels of a picture, white on black: the depth colours are
# those whose blue is full and whose red equals their green; the background
# and the box's edges are not.
bidules() { # picture, mask
    convert "$1" -fx "(b == 1 && r == g) ? 1 : 0" -colorspace Gray "$2"
}

# The white pixels of the first mask with none of the second's within
# `reach` pixels, but for those in the rectangles drawn (ImageMagick's -draw).
unmatched() { # mask, mask, reach, [rectangles]
    convert "$1" \( "$2" -morphology Dilate "Square:$3" -negate \) -compose Multiply -composite \
        -fill black -draw "${4:-point -1,-1}" -format "%[fx:round(mean * w * h)]" info:
}

white() { convert "$1" -format "%[fx:round(mean * w * h)]" info:; }

mkdir "$work/run" && cp "$sample" "$work/run/exemple.bmp"
(cd "$work/run" && exec "$app" --seed 7 --3d) &
app_pid=$!
pids+=($app_pid)
form=$(find_window Form1 20) || fail "the main window did not open"
view=$(find_window "Vue 3D" 20) || fail "--3d did not open Vue 3D"
sleep 1
read -r fx fy fw fh <<<"$(geometry "$form")"
read -r vx vy vw vh <<<"$(geometry "$view")"
[ "$fw $fh" = "772 606" ] || fail "the main window is ${fw}x${fh}, not 772x606"
[ "$vw $vh" = "750 500" ] || fail "Vue 3D is ${vw}x${vh}, not the surface's 750x500"
((vx >= fx + fw)) || fail "Vue 3D at x=$vx overlaps the main window (to x=$((fx + fw)))"
echo "ok: --3d opens Vue 3D beside the main window, the surface's size"

# A click: the main window shows the tool's 200 steps, and Vue 3D follows.
"$cli" --seed 7 --steps 200 --quiet --png "$work/cli200.png" --dump "$work/cli200.csv"
xdotool mousemove --window "$form" 324 24 click 1
end=$((SECONDS + 90))
while :; do
    surface "$form" "$work/run200.png"
    [ "$(same "$work/run200.png" "$work/cli200.png")" = 0 ] && break
    ((SECONDS < end)) || fail "the run beside Vue 3D does not end at the tool's 200 steps"
    sleep 0.5
done
sleep 1
grab "$view" "$work/front.png"
bidules "$work/run200.png" "$work/surface-mask.png"
bidules "$work/front.png" "$work/front-mask.png"
shown=$(white "$work/front-mask.png")
((shown > 2000)) || fail "the front view shows $shown pixels of bidules, too few for 400"
# By every pixel of a glyph one of a body; and every body's pixel near a
# glyph's, two pixels for the round flanks, but where the glyph has shrunk to
# (almost) nothing: a bidule that moves along the depth axis, whose body is
# seen end on as a small square 3 pixels across.
apart=$(unmatched "$work/surface-mask.png" "$work/front-mask.png" 1)
[ "$apart" = 0 ] || fail "$apart pixels of the surface's glyphs have no body within one pixel"
end_on=$(awk -F, '$1 == 200 {
    across = sqrt($6 * $6 + $7 * $7); speed = sqrt(across * across + $8 * $8);
    if (across < 0.3 * speed) {
        x = int($3 + 0.5); y = int($4 + 0.5);
        printf "rectangle %d,%d %d,%d ", x - 4, y - 4, x + 4, y + 4
    } }' "$work/cli200.csv")
apart=$(unmatched "$work/front-mask.png" "$work/surface-mask.png" 2 "$end_on")
[ "$apart" = 0 ] || fail "$apart pixels of the bodies lie off the surface's glyphs"
echo "ok: the front view follows the run and puts its $shown pixels of bidules on the surface's"

# A drag turns the box; the key 0 brings the front view back.
xdotool mousemove --window "$view" 375 250 mousedown 1
for k in 1 2 3 4 5 6; do xdotool mousemove --window "$view" $((375 + 20 * k)) $((250 + 6 * k)); sleep 0.1; done
xdotool mouseup 1
sleep 1
grab "$view" "$work/turned.png"
changed=$(same "$work/front.png" "$work/turned.png")
((changed > 2000)) || fail "a drag did not turn the box ($changed pixels changed)"
xdotool windowfocus --sync "$view"
xdotool key 0
sleep 1
grab "$view" "$work/front-again.png"
again=$(same "$work/front.png" "$work/front-again.png")
[ "$again" = 0 ] || fail "the key 0 did not bring the front view back ($again pixels differ)"
echo "ok: a drag turns the box ($changed pixels changed), the key 0 brings the front view back"

# The wheel comes closer; a double-click brings the front view back.
xdotool mousemove --window "$view" 375 250 click 4 click 4 click 4
sleep 1
grab "$view" "$work/closer.png"
changed=$(same "$work/front.png" "$work/closer.png")
((changed > 2000)) || fail "the wheel did not bring the box closer ($changed pixels changed)"
bidules "$work/closer.png" "$work/closer-mask.png"
closer=$(white "$work/closer-mask.png")
((closer > shown)) || fail "closer, the bodies take $closer pixels, not more than $shown"
xdotool click --repeat 2 --delay 80 1
sleep 1
grab "$view" "$work/front-double.png"
again=$(same "$work/front.png" "$work/front-double.png")
[ "$again" = 0 ] || fail "a double-click did not bring the front view back ($again pixels differ)"
echo "ok: the wheel comes closer ($closer pixels of bidules), a double-click brings the front view back"

# Closed during a run, Vue 3D leaves the run going.
xdotool mousemove --window "$form" 324 24 click 1
sleep 2
"$wm_close" "$view"
gone "Vue 3D" 10 || fail "Vue 3D did not close"
surface "$form" "$work/during1.png"
sleep 1
kill -0 "$app_pid" 2>/dev/null || fail "closing Vue 3D ended the program"
surface "$form" "$work/during2.png"
moved=$(same "$work/during1.png" "$work/during2.png")
((moved > 100)) || fail "the run stopped when Vue 3D closed ($moved pixels changed)"
echo "ok: closing Vue 3D leaves the run going ($moved pixels changed in a second)"

# Ctrl+3 in the main window opens it again, where it was, following the run.
xdotool mousemove --window "$form" 600 20 click 1
xdotool windowfocus --sync "$form"
xdotool key ctrl+3
view=$(find_window "Vue 3D" 10) || fail "Ctrl+3 did not open Vue 3D again"
sleep 1
read -r nx ny _ _ <<<"$(geometry "$view")"
[ "$nx $ny" = "$vx $vy" ] || fail "Vue 3D opened again at $nx,$ny, not $vx,$vy"
grab "$view" "$work/reopened1.png"
sleep 1
grab "$view" "$work/reopened2.png"
moved=$(same "$work/reopened1.png" "$work/reopened2.png")
((moved > 100)) || fail "Vue 3D opened again does not follow the run ($moved pixels changed)"
echo "ok: Ctrl+3 opens Vue 3D again, where it was, following the run"

# Closing the main window ends the program, Vue 3D with it.
"$wm_close" "$form"
timeout 10 tail --pid="$app_pid" -f /dev/null || fail "closing the main window did not end the program"
status=0
wait "$app_pid" || status=$?
[ "$status" = 0 ] || fail "the program ended with status $status"
echo "ok: closing the main window ends the program with status 0"

echo "e2e view3d: 7 passed, 0 failed"
