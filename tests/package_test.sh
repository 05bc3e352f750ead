#!/usr/bin/env bash
# The Debian packages as CPack builds them: bidules with exactly the program's
# files, the libraries it needs and the help text's font as dependencies; when
# the module is built, python3-bidules beside it, with exactly the module and
# its stubs, and depending on the one Python whose ABI the module is built for
# and on numpy, not on Qt; and nothing in either that lintian counts as an
# error or a warning.
# Usage: package_test.sh BUILD-DIR [MODULE-FILE-NAME]
set -euo pipefail
build=$1 module=${2:-}
for tool in cpack dpkg-deb lintian; do
    command -v "$tool" >/dev/null || { echo "missing $tool: make test installs it"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$build" && cpack --config CPackConfig.cmake -B "$work" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/bidules_*_*.deb)
debs=("$deb")
if [ -n "$module" ]; then
    pydeb=$(ls "$work"/python3-bidules_*_*.deb)
    debs+=("$pydeb")
fi
[ "$(ls "$work"/*.deb | wc -l)" = ${#debs[@]} ] || fail "cpack made other packages: $(ls "$work"/*.deb)"
echo "ok: $(cd "$work" && echo *.deb) built"

expected=(usr/bin/bidules usr/bin/bidules-cli usr/share/bidules/exemple.bmp
    usr/share/applications/bidules.desktop usr/share/metainfo/bidules.metainfo.xml
    usr/share/icons/hicolor/scalable/apps/bidules.svg
    usr/share/man/man1/bidules.1.gz usr/share/man/man1/bidules-cli.1.gz
    usr/share/doc/bidules/copyright usr/share/doc/bidules/changelog.gz)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("usr/share/icons/hicolor/${size}x$size/apps/bidules.png")
done
printf '%s\n' "${expected[@]}" | sort >"$work/expected.txt"
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./||' | sort >"$work/files.txt"
diff -u "$work/expected.txt" "$work/files.txt" || fail "the package's files are not the program's"
for d in "${debs[@]}"; do
    dpkg-deb --fsys-tarfile "$d" | tar -tv | awk '$2 != "root/root" { bad = 1; print } END { exit bad }' ||
        fail "files of $(basename "$d") not owned by root"
done
echo "ok: the package holds the program's ${#expected[@]} files, owned by root"

depends=$(dpkg-deb -f "$deb" Depends)
for need in libqt6widgets6 libpng16-16 libgif7 fonts-liberation2; do
    grep -q "\\b$need\\b" <<<"$depends" || fail "the package does not depend on $need: $depends"
done
! grep -q "\bpython3\b\|numpy" <<<"$depends" || fail "the program's package depends on Python: $depends"
echo "ok: it depends on Qt 6 Widgets, libpng, giflib and the help text's font, not on Python"
passed=3
# The tool writes videos through FFmpeg's libraries where the build has them.
if grep -q '^BIDULES_VIDEO:BOOL=ON$' "$build/CMakeCache.txt"; then
    for need in libavformat libavcodec libavutil; do
        grep -q "\\b$need[0-9]" <<<"$depends" || fail "the package does not depend on $need: $depends"
    done
    echo "ok: it depends on FFmpeg's libavformat, libavcodec and libavutil, for the tool's videos"
    passed=$((passed + 1))
fi

if [ -n "$module" ]; then
    # The interpreter whose ABI the module is built for, from its name: cpython-311 is 3.11.
    [[ $module =~ ^bidules\.cpython-3([0-9]+)-.*\.so$ ]] || fail "not a CPython module's name: $module"
    minor=${BASH_REMATCH[1]}
    site=usr/lib/python3/dist-packages
    printf '%s\n' "$site/$module" "$site/bidules.pyi" \
        usr/share/doc/python3-bidules/copyright usr/share/doc/python3-bidules/changelog.gz |
        sort >"$work/expected-python.txt"
    dpkg-deb --fsys-tarfile "$pydeb" | tar -t | grep -v '/$' | sed 's|^\./||' | sort >"$work/files-python.txt"
    diff -u "$work/expected-python.txt" "$work/files-python.txt" ||
        fail "python3-bidules's files are not the module's"
    dpkg-deb -x "$pydeb" "$work/python"
    file -b "$work/python/$site/$module" | grep -q ', stripped' || fail "the packaged module is not stripped"
    echo "ok: python3-bidules holds the module, stripped, and its stubs, in Debian's folder for Python 3"
    pydepends=$(dpkg-deb -f "$pydeb" Depends)
    for need in "python3 (>= 3.$minor~)" "python3 (<< 3.$((minor + 1)))" python3-numpy libpng16-16 libgif7; do
        grep -qF "$need" <<<"$pydepends" || fail "python3-bidules does not depend on $need: $pydepends"
    done
    ! grep -q "qt6\|fonts-\|libav" <<<"$pydepends" ||
        fail "python3-bidules depends on Qt, the fonts or FFmpeg: $pydepends"
    echo "ok: it depends on Python 3.$minor (the module's ABI), numpy, libpng and giflib, not on Qt or FFmpeg"
    passed=$((passed + 2))
fi

for d in "${debs[@]}"; do
    lintian --fail-on error,warning -I --pedantic "$d" 2>&1 | grep -v '^running with root privileges' |
        tee -a "$work/lintian.txt" || true
done
grep -q '^[EW]: ' "$work/lintian.txt" && fail "lintian finds errors or warnings"
echo "ok: lintian finds no error and no warning in ${#debs[@]} packages ($(grep -c '^[IPX]: ' "$work/lintian.txt" || true) remarks)"
echo "package: $((passed + 1)) passed, 0 failed"
