#!/usr/bin/env bash
# The window program's processor time per step during a run, under Xvfb on a
# screen of 1920 x 1080: its utime + stime over ten seconds of a run, divided
# by the steps it took meanwhile; with "Mesures" closed, open from the start,
# and open after 5,000 steps. Given the program itself, which neither writes
# its steps nor takes steps beforehand, the steps are reckoned from the run's
# pace (one every 90 ms and the step's own time) and the last is left out.
# Usage: window_cpu.sh BENCH_WINDOW_RUN|BIDULES SAMPLE-BMP
set -euo pipefail
app=$(realpath "$1") sample=$2
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/../tests/xvfb.sh"
start_xvfb 1920x1080x24
cp "$sample" "$work/exemple.bmp"
tick=$(getconf CLK_TCK)

cpu() { awk '{ print $14 + $15 }' "/proc/$1/stat"; } # utime + stime, in ticks

measure() { # label, steps before, arguments...
    local label=$1 before=$2
    shift 2
    (cd "$work" && BIDULES_PRESTEPS=$before exec "$app" --seed 7 "$@" >"$work/steps") &
    local pid=$!
    pids+=($pid)
    local win
    win=$(find_window Form1 60) || fail "the window did not open"
    sleep 1
    xdotool mousemove --window "$win" 324 24 click 1
    sleep 2 # into the run
    local c0 s0 c1 s1 t0 t1
    c0=$(cpu $pid) s0=$(tail -n 1 "$work/steps") t0=$(date +%s%N)
    sleep 10
    c1=$(cpu $pid) s1=$(tail -n 1 "$work/steps") t1=$(date +%s%N)
    if [ -z "$s0" ]; then # the pace: 90 ms, and the step's time, about its processor time
        s0=0
        s1=$(awk -v w=$(((t1 - t0) / 1000000)) -v c=$((c1 - c0)) -v t="$tick" \
            'BEGIN { per = (1000 * c / t) / (w / 90); printf "%d", w / (90 + per) }')
    fi
    kill $pid
    wait $pid 2>/dev/null || true
    awk -v l="$label" -v c=$((c1 - c0)) -v s=$((s1 - s0)) -v t="$tick" \
        'BEGIN { printf "%-34s %4d steps  %6.2f ms of processor time a step\n", l, s, 1000 * c / t / s }'
}

measure '"Mesures" closed' 0
measure '"Mesures" open' 0 --measures
if [ "$(basename "$app")" = bench_window_run ]; then
    measure '"Mesures" open after 5,000 steps' 5000 --measures
fi
