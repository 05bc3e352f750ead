#!/usr/bin/env bash
# The program as installed: its files in their places, the desktop entry and
# the metainfo valid, and the installed window, started from a folder without
# the picture as the desktop's menu starts it, showing the installed picture
# without a message box.
# Usage: install_test.sh --build BUILD-DIR SAMPLE-BMP  (installs into a scratch prefix)
#        install_test.sh --prefix PREFIX SAMPLE-BMP    (what is installed there already)
set -euo pipefail
mode=$1 where=$2 sample=$3
for tool in Xvfb xdotool import compare identify rsvg-convert desktop-file-validate appstreamcli man; do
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

case $mode in
    --build)
        prefix=$work/prefix
        cmake --install "$where" --prefix "$prefix" >"$work/install.log" ||
            { cat "$work/install.log"; fail "cmake --install failed"; }
        ;;
    --prefix) prefix=$where ;;
    *) echo "usage: install_test.sh --build BUILD-DIR SAMPLE-BMP | --prefix PREFIX SAMPLE-BMP"; exit 2 ;;
esac

share=$prefix/share
expected=(bin/bidules bin/bidules-cli share/bidules/exemple.bmp
    share/applications/bidules.desktop share/metainfo/bidules.metainfo.xml
    share/icons/hicolor/scalable/apps/bidules.svg
    share/man/man1/bidules.1.gz share/man/man1/bidules-cli.1.gz)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("share/icons/hicolor/${size}x$size/apps/bidules.png")
done
for file in "${expected[@]}"; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
done
for size in 16 22 24 32 48 64 128 256; do
    got=$(identify -format '%wx%h' "$share/icons/hicolor/${size}x$size/apps/bidules.png")
    [ "$got" = "${size}x$size" ] || fail "the ${size}x$size icon is $got"
done
# The drawing, as a desktop renders it, is the picture of the PNGs.
for size in 16 32 256; do
    rsvg-convert -w "$size" -h "$size" "$share/icons/hicolor/scalable/apps/bidules.svg" -o "$work/svg.png"
    rmse=$(compare -metric RMSE "$share/icons/hicolor/${size}x$size/apps/bidules.png" "$work/svg.png" null: 2>&1 |
        sed 's/.*(\(.*\))/\1/' || true)
    awk -v e="$rmse" 'BEGIN { exit !(e < 0.02) }' ||
        fail "the SVG drawn at $size pixels is not the PNG (RMSE $rmse)"
done
cmp -s "$sample" "$share/bidules/exemple.bmp" || fail "the installed picture is not the sample"
echo "ok: ${#expected[@]} files installed in their places"

desktop-file-validate "$share/applications/bidules.desktop" | { grep -v ': hint: ' || true; } >"$work/desktop.txt"
[ ! -s "$work/desktop.txt" ] || { cat "$work/desktop.txt"; fail "desktop-file-validate finds faults"; }
grep -qx 'Categories=Education;Science;Simulation;' "$share/applications/bidules.desktop" ||
    fail "the entry's categories are not Education;Science;Simulation"
echo "ok: desktop-file-validate finds nothing beyond hints"
appstreamcli validate --no-net "$share/metainfo/bidules.metainfo.xml" >"$work/metainfo.txt" 2>&1 || true
# The component's id is the desktop entry's name, bidules: no domain to reverse.
if grep -v -e '^W: bidules:3: cid-desktopapp-is-not-rdns' -e '^✘ Validation failed: warnings: 1' \
    -e '^✔ Validation was successful' -e '^$' "$work/metainfo.txt"; then
    fail "appstreamcli finds more than the id that is not a reverse domain name"
fi
echo "ok: appstreamcli finds nothing beyond the id that is not a reverse domain name"
for page in bidules bidules-cli; do
    MANROFFSEQ='' man --warnings -l "$share/man/man1/$page.1.gz" >/dev/null 2>"$work/man.txt"
    [ ! -s "$work/man.txt" ] || { cat "$work/man.txt"; fail "man warns about $page(1)"; }
done
echo "ok: the manual pages format without warnings"

start_xvfb
mkdir "$work/home"
(cd "$work/home" && exec "$prefix/bin/bidules" --seed 7) &
app_pid=$!
pids+=($app_pid)
win=$(find_window Form1 20) || fail "the installed window did not open"
if xdotool search --onlyvisible --name '^bidules$' >/dev/null 2>&1; then
    fail "a message box came with the installed window"
fi
sleep 1
surface "$win" "$work/surface.png"
convert "$work/surface.png" -crop 400x300+0+0 +repage "$work/corner.png"
convert "$sample" "$work/sample.png"
diff=$(same "$work/corner.png" "$work/sample.png")
[ "$diff" = 0 ] || fail "the installed window does not show the picture ($diff pixels differ)"
kill -0 "$app_pid" 2>/dev/null || fail "the installed program ended"
echo "ok: started from a folder without the picture, the installed window shows it, no message box"
echo "install: 5 passed, 0 failed"
