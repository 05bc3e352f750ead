#!/usr/bin/env bash
# The Debian package as CPack builds it: exactly the program's files, the
# libraries it needs and the help text's font as dependencies, and nothing that
# lintian counts as an error or a warning.
# Usage: package_test.sh BUILD-DIR
set -euo pipefail
build=$1
for tool in cpack dpkg-deb lintian; do
    command -v "$tool" >/dev/null || { echo "missing $tool: make test installs it"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$build" && cpack --config CPackConfig.cmake -B "$work" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/bidules_*_*.deb)
echo "ok: $(basename "$deb") built"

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
dpkg-deb --fsys-tarfile "$deb" | tar -tv | awk '$2 != "root/root" { bad = 1; print } END { exit bad }' ||
    fail "files not owned by root"
echo "ok: the package holds the program's ${#expected[@]} files, owned by root"

depends=$(dpkg-deb -f "$deb" Depends)
for need in libqt6widgets6 libpng16-16 libgif7 fonts-liberation2; do
    grep -q "\\b$need\\b" <<<"$depends" || fail "the package does not depend on $need: $depends"
done
echo "ok: it depends on Qt 6 Widgets, libpng, giflib and the help text's font"

lintian --fail-on error,warning -I --pedantic "$deb" 2>&1 | grep -v '^running with root privileges' | tee "$work/lintian.txt" ||
    true
grep -q '^[EW]: ' "$work/lintian.txt" && fail "lintian finds errors or warnings"
echo "ok: lintian finds no error and no warning ($(grep -c '^[IPX]: ' "$work/lintian.txt" || true) remarks)"
echo "package: 4 passed, 0 failed"
