#!/usr/bin/env bash
# The real window as a person uses it: under Xvfb, found and clicked with
# xdotool, photographed with ImageMagick, compared pixel for pixel with the
# headless tool's run of the same seed. The checkpoints of Ctrl+S and Ctrl+O
# go through the program's own file dialogs, typed into as a person does.
# Usage: e2e_window.sh BIDULES BIDULES-CLI WM-CLOSE SAMPLE-BMP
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
start_xvfb

start_app() { # folder, arguments...: starts the program there, its pid in app_pid
    local dir=$1
    shift
    (cd "$dir" && exec "$app" "$@") &
    app_pid=$!
    pids+=($app_pid)
}

settle() { # window, expected image, screenshot: waits until the surface shows the
    # expected image and then stays so (no further step), within 60 seconds
    local end=$((SECONDS + 60))
    while ((SECONDS < end)); do
        surface "$1" "$3"
        if [ "$(same "$3" "$2")" = 0 ]; then
            sleep 1.5
            surface "$1" "$3"
            [ "$(same "$3" "$2")" = 0 ] && return 0
            echo "the surface changed after it showed the expected image"
            return 1
        fi
        sleep 0.5
    done
    echo "$(same "$3" "$2") pixels still differ after 60 seconds"
    return 1
}

text_rows() { # image: the bands of rows that hold dark pixels, "top bottom" each
    convert "$1" -colorspace Gray -threshold 60% -negate -scale "1x$(identify -format %h "$1")!" \
        -depth 16 txt:- |
        awk -F'[,:() ]+' 'NR > 1 { dark = $3 > 0; if (dark && !prev) top = $2
                                   if (!dark && prev) print top, $2 - 1; prev = dark; y = $2 }
                          END { if (prev) print top, y }'
}

click() { # window: a click on the button
    xdotool mousemove --window "$1" 324 24 click 1
}

through_dialog() { # window, keys, dialog title, file: the keys on the window bring
    # up a file dialog, the file's name is typed into it and confirmed
    local dialog
    xdotool windowfocus --sync "$1"
    xdotool key "$2"
    dialog=$(find_window "$3" 20) || fail "$2 brought no dialog \"$3\""
    xdotool windowfocus --sync "$dialog"
    xdotool type --delay 20 "$4"
    xdotool key Return
    local end=$((SECONDS + 20))
    while xdotool search --onlyvisible --name "^$3\$" >/dev/null 2>&1; do
        ((SECONDS < end)) || fail "the dialog \"$3\" did not close"
        sleep 0.2
    done
}

# 1. With the sample picture: two runs, each equal to the tool's run.
# The runs of 1. and 2. go at --pause 20, a fifth of the time of the default
# pace, which 4. keeps, as a person meets it.
mkdir "$work/run" && cp "$sample" "$work/run/exemple.bmp"
start_app "$work/run" --seed 7 --pause 20
win=$(find_window Form1 20) || fail "the window did not open"
sleep 1
import -window root "$work/start.png"
surface "$win" "$work/start-surface.png"

# The help text is whole: 23 rows of text, one for each of its lines that is
# not blank, the last one above the memo's bottom margin. A line that wraps
# adds a row; lines pushed below the edge take rows away.
geo=$(xdotool getwindowgeometry --shell "$win")
x=$(sed -n 's/^X=//p' <<<"$geo") y=$(sed -n 's/^Y=//p' <<<"$geo")
convert "$work/start.png" -crop "297x433+$((x + 432))+$((y + 48))" +repage "$work/memo.png"
convert "$work/memo.png" -shave 2x2 +repage "$work/memo-inside.png" # within the frame
rows=$(text_rows "$work/memo-inside.png")
count=$(wc -l <<<"$rows")
last=$(($(tail -n 1 <<<"$rows" | cut -d' ' -f2) + 2))
[ "$count" = 23 ] || fail "the memo shows $count rows of text, not the help text's 23"
((last < 433 - 1 - 4)) || fail "the help text's last row reaches y $last of the memo's 433"
echo "ok: the help text is whole, 23 rows, the last ending at y $last of 433"

"$cli" --seed 7 --steps 200 --quiet --png "$work/cli200.png"
"$cli" --seed 7 --steps 400 --quiet --png "$work/cli400.png"
click "$win"
settle "$win" "$work/cli200.png" "$work/run200.png" || fail "one click does not show the tool's 200 steps"
echo "ok: one click equals 200 steps of the tool"
through_dialog "$win" ctrl+s "Enregistrer les bidules" "$work/saved"
# Written once the dialog is gone, and renamed into place whole.
for _ in $(seq 100); do [ -e "$work/saved.bidules" ] && break; sleep 0.1; done
[ -s "$work/saved.bidules" ] || fail "Ctrl+S wrote no saved.bidules"
echo "ok: Ctrl+S writes the flock to the file named, .bidules added"
"$cli" --resume "$work/saved.bidules" --steps 200 --quiet --png "$work/resumed.png"
diff=$(same "$work/resumed.png" "$work/cli400.png")
[ "$diff" = 0 ] || fail "the tool carrying on the window's file does not reach its 400 steps ($diff pixels)"
echo "ok: the tool carries the window's file on as its own run goes on"
click "$win"
settle "$win" "$work/cli400.png" "$work/run400.png" || fail "two clicks do not show the tool's 400 steps"
echo "ok: two clicks equal 400 steps of the tool"

# Closing as a window manager does ends the program with status 0.
"$wm_close" "$win"
status=0
timeout 10 tail --pid="$app_pid" -f /dev/null || fail "the program did not end on WM_DELETE_WINDOW"
wait "$app_pid" || status=$?
[ "$status" = 0 ] || fail "the program ended with status $status"
echo "ok: WM_DELETE_WINDOW ends the program with status 0"

# 2. Ctrl+O in a window of another seed: a damaged file is refused with a
# message box and nothing changes; the saved file shows the saved flock, and
# the next click carries it on as the first window's second click did.
mkdir "$work/open" && cp "$sample" "$work/open/exemple.bmp"
head -c 3000 "$work/saved.bidules" >"$work/open/cut.bidules"
start_app "$work/open" --seed 9 --pause 20
open_pid=$app_pid
win=$(find_window Form1 20) || fail "the window did not open"
sleep 1
surface "$win" "$work/open-start.png"
through_dialog "$win" ctrl+o "Ouvrir des bidules" "$work/open/cut.bidules"
box=$(find_window bidules 20) || fail "no message box for a damaged checkpoint"
"$wm_close" "$box"
sleep 0.5
surface "$win" "$work/open-refused.png"
diff=$(same "$work/open-refused.png" "$work/open-start.png")
[ "$diff" = 0 ] || fail "a refused checkpoint changed the surface ($diff pixels)"
echo "ok: a damaged checkpoint brings a message box and leaves the window as it was"
through_dialog "$win" ctrl+o "Ouvrir des bidules" "$work/saved.bidules"
# The dialog closing over the window is a repaint from outside, which brings
# the picture back over the corner, before or after the flock is drawn: once
# more from outside, so that it is there in any case.
sleep 1
xdotool windowunmap --sync "$win"
sleep 0.5
xdotool windowmap --sync "$win"
sleep 1
surface "$win" "$work/opened.png"
convert "$sample" "$work/sample.png"
convert "$work/opened.png" -crop 400x300+0+0 +repage "$work/opened-corner.png"
diff=$(same "$work/opened-corner.png" "$work/sample.png")
[ "$diff" = 0 ] || fail "after Ctrl+O, the picture is not over the corner ($diff pixels differ)"
# The rest, the help text's place included, is the saved flock.
for part in 350x500+400+0 400x200+0+300; do
    convert "$work/opened.png" -crop "$part" +repage "$work/opened-part.png"
    convert "$work/cli200.png" -crop "$part" +repage "$work/cli200-part.png"
    diff=$(same "$work/opened-part.png" "$work/cli200-part.png")
    [ "$diff" = 0 ] || fail "after Ctrl+O, the surface at $part is not the saved flock ($diff pixels)"
done
echo "ok: Ctrl+O shows the saved flock"
click "$win"
settle "$win" "$work/cli400.png" "$work/opened400.png" ||
    fail "a click after Ctrl+O does not show the tool's 400 steps"
echo "ok: a click after Ctrl+O carries the saved flock on"
kill "$open_pid"
wait "$open_pid" 2>/dev/null || true

# 3. Without the picture: a message box comes before the main window.
mkdir "$work/empty"
start_app "$work/empty" --seed 7
empty_pid=$app_pid
box=$(find_window bidules 20) || fail "no message box for the missing picture"
if xdotool search --onlyvisible --name '^Form1$' >/dev/null 2>&1; then
    fail "the main window opened before the message box was closed"
fi
echo "ok: the missing picture brings a message box before the window"
"$wm_close" "$box"
find_window Form1 20 >/dev/null || fail "the window did not open after the message box"
echo "ok: the window opens once the message box is closed"
kill "$empty_pid"
wait "$empty_pid" 2>/dev/null || true

# 4. During a run: clicks, key presses, minimise and restore; none starts a second run.
mkdir "$work/busy" && cp "$sample" "$work/busy/exemple.bmp"
start_app "$work/busy" --seed 9
busy_pid=$app_pid
win=$(find_window Form1 20) || fail "the window did not open"
sleep 1
"$cli" --seed 9 --steps 200 --quiet --png "$work/cli9.png"
click "$win"
sleep 2
xdotool mousemove --window "$win" 324 24 click 1 click 1
xdotool key --window "$win" space Return a
xdotool windowunmap --sync "$win"
sleep 1
xdotool windowmap --sync "$win"
"$wm_close" "$win" # a close request during the run ends the program...
# ...within moments, however loaded the machine (a sanitizer's exit checks take a while).
for _ in $(seq 100); do kill -0 "$busy_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$busy_pid" 2>/dev/null; then fail "a close request during a run was ignored"; fi
echo "ok: a close request during a run ends the program"

start_app "$work/busy" --seed 9
busy_pid=$app_pid
win=$(find_window Form1 20) || fail "the window did not open again"
sleep 1
click "$win"
sleep 2
xdotool mousemove --window "$win" 324 24 click 1 click 1
xdotool key --window "$win" space Return
xdotool windowunmap --sync "$win"
sleep 1
xdotool windowmap --sync "$win"
settle "$win" "$work/cli9.png" "$work/busy.png" ||
    fail "a run with clicks, keys and a restore does not end at the tool's 200 steps"
echo "ok: clicks, keys and a restore during a run start nothing and the run ends after 200 steps"

# After the run, a repaint from outside shows the picture again over the corner.
xdotool windowunmap --sync "$win"
sleep 0.5
xdotool windowmap --sync "$win"
sleep 1
surface "$win" "$work/restored.png"
convert "$work/restored.png" -crop 400x300+0+0 +repage "$work/restored-corner.png"
convert "$sample" "$work/sample.png"
diff=$(same "$work/restored-corner.png" "$work/sample.png")
[ "$diff" = 0 ] || fail "after a restore, the picture is not over the corner ($diff pixels differ)"
convert "$work/restored.png" -crop 330x500+420+0 +repage "$work/restored-right.png"
convert "$work/cli9.png" -crop 330x500+420+0 +repage "$work/cli9-right.png"
diff=$(same "$work/restored-right.png" "$work/cli9-right.png")
[ "$diff" = 0 ] || fail "after a restore, the rest of the surface lost the last step ($diff pixels)"
echo "ok: a restore after a run shows the picture over the last step's drawing"
kill "$busy_pid"
wait "$busy_pid" 2>/dev/null || true

# 5. Each fault of the picture brings its message box before the window.
faults=(directory empty truncated)
for fault in "${faults[@]}"; do
    mkdir "$work/fault-$fault"
    case $fault in
        directory) mkdir "$work/fault-$fault/exemple.bmp" ;;
        empty) : >"$work/fault-$fault/exemple.bmp" ;;
        truncated) head -c 5000 "$sample" >"$work/fault-$fault/exemple.bmp" ;;
    esac
    start_app "$work/fault-$fault"
    box=$(find_window bidules 30) ||
        fail "no message box for the $fault picture (program $(kill -0 "$app_pid" 2>/dev/null && echo running || echo gone))"
    if xdotool search --onlyvisible --name '^Form1$' >/dev/null 2>&1; then
        fail "the main window opened before the message box for the $fault picture"
    fi
    "$wm_close" "$box"
    find_window Form1 20 >/dev/null || fail "the window did not open after the $fault picture"
    kill "$app_pid"
    wait "$app_pid" 2>/dev/null || true
    echo "ok: a $fault picture shows its message before the window"
done

# Keep what the screen showed, for a person to look at.
if [ -n "${BIDULES_E2E_KEEP:-}" ]; then
    mkdir -p "$BIDULES_E2E_KEEP" && cp "$work"/*.png "$BIDULES_E2E_KEEP"/
fi
echo "e2e: 17 passed, 0 failed"
