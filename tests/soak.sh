#!/usr/bin/env bash
# Long runs under the invariant checker: every update of every step checked.
# Usage: soak.sh BIDULES-CLI [--short]
# --short (CI's): the same runs at a fifth of the steps, and a million bidules
# where the long form has ten million; about half a minute in place of three.
set -euo pipefail
cli=$1
short=${2:-}
if [ -n "$short" ] && [ "$short" != --short ]; then
    echo "soak.sh: unknown option '$short' (only --short)" >&2
    exit 2
fi
scale() { if [ -n "$short" ]; then echo $(($1 / 5)); else echo "$1"; fi; }
run() {
    echo "== $*"
    "$cli" --check "$@"
}
for seed in 1 2 3; do
    run --seed "$seed" --count 400 --steps "$(scale 100000)"
    run --seed "$seed" --count 8000 --steps "$(scale 5000)"
done
# A box filled to 90 % of its cells: blocked moves on every step.
run --seed 4 --count 6750 --size 300x300x100 --steps "$(scale 5000)"
# Ten million bidules (a million, short), one cell in ten taken, written out as a PNG.
if [ -n "$short" ]; then
    run --seed 5 --count 1000000 --size 2160x2160x2160 --steps 3 --png "${TMPDIR:-/tmp}/bidules-soak-10m.png"
else
    run --seed 5 --count 10000000 --size 4660x4660x4660 --steps 3 --png "${TMPDIR:-/tmp}/bidules-soak-10m.png"
fi
rm -f "${TMPDIR:-/tmp}/bidules-soak-10m.png"
# Stopped halfway and carried on from its checkpoint, a long run ends on the
# uninterrupted run's flock, to the byte.
ckpt=$(mktemp -d)
trap 'rm -rf "$ckpt"' EXIT
whole=$(scale 5000)
run --seed 6 --count 8000 --steps "$whole" --checkpoint "$ckpt/whole.bidules"
run --seed 6 --count 8000 --steps $((whole / 2)) --checkpoint "$ckpt/half.bidules"
run --resume "$ckpt/half.bidules" --steps $((whole - whole / 2)) --checkpoint "$ckpt/resumed.bidules"
cmp "$ckpt/whole.bidules" "$ckpt/resumed.bidules"
echo "soak: all runs held their invariants"
