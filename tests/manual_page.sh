#!/bin/bash
# The tool's manual page as man and lintian read it: no warning from man or
# from groff with every warning on, and an entry for every option that the
# tool's --help lists.
# Usage: manual_page.sh PAGE BIDULES-CLI
set -euo pipefail
page=$1 cli=$2
fail() { echo "FAIL: $*"; exit 1; }
for tool in man groff; do
    command -v $tool >/dev/null || { echo "SKIP: no $tool"; exit 77; }
done
[ -s "$page" ] || fail "no manual page at $page"

# What lintian runs to find the page's errors: anything said on the error output.
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null || echo "man failed: status $?")
[ -z "$warnings" ] || fail "man warns about $page: $warnings"
# groff with every warning on, stricter than man: an unknown font, a bad escape.
warnings=$(groff -man -ww -z "$page" 2>&1 || echo "groff failed: status $?")
[ -z "$warnings" ] || fail "groff warns about $page: $warnings"
echo "ok: man and groff read $page without a warning"

text=$(groff -man -Tascii -P-cbou -rLL=200n "$page")
names=$("$cli" --help | sed -n 's/^  \(--[a-z][a-z0-9-]*\).*/\1/p')
[ -n "$names" ] || fail "--help lists no option"
count=0
for name in $names; do
    grep -qE "^ +$name( |$)" <<<"$text" || fail "the manual page has no entry for $name"
    count=$((count + 1))
done
echo "ok: the manual page has an entry for each of the $count options of --help"
