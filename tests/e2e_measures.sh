#!/usr/bin/env bash
# "Mesures" as a person uses it, under Xvfb: opened by --measures beside the
# main window, left alone by a run but for its curves, closed and opened again
# with Ctrl+M, and gone with the main window, which ends the program.
# Usage: e2e_measures.sh BIDULES BIDULES-CLI WM-CLOSE SAMPLE-BMP
set -euo pipefail
app=$1 cli=$2 wm_close=$3 sample=$4
for tool in Xvfb xdotool import compare; do
    command -v "$tool" >/dev/null || { echo "missing $tool: make test installs it"; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$0")/xvfb.sh"
start_xvfb 2400x1200x24 # wide enough for both windows side by side

mkdir "$work/run" && cp "$sample" "$work/run/exemple.bmp"
# At --pause 20: the pace is e2e_window's to check, the curves this test's.
(cd "$work/run" && exec "$app" --seed 7 --measures --pause 20) &
app_pid=$!
pids+=($app_pid)
form=$(find_window Form1 20) || fail "the main window did not open"
measures=$(find_window Mesures 20) || fail "--measures did not open Mesures"
sleep 1
read -r fx fy fw fh <<<"$(geometry "$form")"
read -r mx my mw mh <<<"$(geometry "$measures")"
[ "$fw $fh" = "772 606" ] || fail "the main window is ${fw}x${fh}, not 772x606"
((mx >= fx + fw)) || fail "Mesures at x=$mx overlaps the main window (to x=$((fx + fw)))"
echo "ok: --measures opens Mesures beside the main window, which keeps its size"
grab "$measures" "$work/measures-start.png"
import -window root "$work/screen-start.png"

# A click: the main window shows the tool's 200 steps and the curves are drawn.
"$cli" --seed 7 --steps 200 --quiet --png "$work/cli200.png"
xdotool mousemove --window "$form" 324 24 click 1
end=$((SECONDS + 60))
while :; do
    import -window root -crop "750x500+$((fx + 10))+$((fy + 50))" +repage "$work/run200.png"
    [ "$(same "$work/run200.png" "$work/cli200.png")" = 0 ] && break
    ((SECONDS < end)) || fail "the run beside Mesures does not end at the tool's 200 steps"
    sleep 0.5
done
sleep 1
grab "$measures" "$work/measures-200.png"
import -window root "$work/screen-200.png"
changed=$(same "$work/measures-start.png" "$work/measures-200.png")
((changed > 5000)) || fail "the curves did not change in the run ($changed pixels)"
echo "ok: a run equals the tool's beside Mesures, whose curves it draws ($changed pixels)"

# Closing Mesures leaves the program and its main window.
"$wm_close" "$measures"
gone Mesures 10 || fail "Mesures did not close"
sleep 0.5
kill -0 "$app_pid" 2>/dev/null || fail "closing Mesures ended the program"
find_window Form1 2 >/dev/null || fail "closing Mesures closed the main window"
echo "ok: closing Mesures leaves the main window"

# Ctrl+M in the main window opens it again, where it was.
xdotool mousemove --window "$form" 600 20 click 1
xdotool windowfocus --sync "$form"
xdotool key ctrl+m
measures=$(find_window Mesures 10) || fail "Ctrl+M did not open Mesures again"
sleep 1
read -r nx ny _ _ <<<"$(geometry "$measures")"
[ "$nx $ny" = "$mx $my" ] || fail "Mesures opened again at $nx,$ny, not $mx,$my"
grab "$measures" "$work/measures-again.png"
again=$(same "$work/measures-200.png" "$work/measures-again.png")
[ "$again" = 0 ] || fail "Mesures opened again does not show the run's curves ($again pixels differ)"
echo "ok: Ctrl+M opens Mesures again, as it was"

# Closing the main window ends the program, Mesures with it.
"$wm_close" "$form"
timeout 10 tail --pid="$app_pid" -f /dev/null || fail "closing the main window did not end the program"
status=0
wait "$app_pid" || status=$?
[ "$status" = 0 ] || fail "the program ended with status $status"
echo "ok: closing the main window ends the program with status 0"

if [ -n "${BIDULES_E2E_KEEP:-}" ]; then
    mkdir -p "$BIDULES_E2E_KEEP" && cp "$work"/*.png "$BIDULES_E2E_KEEP"/
fi
echo "e2e measures: 5 passed, 0 failed"
