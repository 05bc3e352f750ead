#!/usr/bin/env bash
# Long runs under the invariant checker: every update of every step checked.
# Usage: soak.sh BIDULES-CLI
set -euo pipefail
cli=$1
run() {
    echo "== $*"
    "$cli" --check "$@"
}
for seed in 1 2 3; do
    run --seed "$seed" --count 400 --steps 100000
    run --seed "$seed" --count 8000 --steps 5000
done
# A box filled to 90 % of its cells: blocked moves on every step.
run --seed 4 --count 6750 --size 300x300x100 --steps 5000
# Ten million bidules, one cell in ten taken, written out as a PNG.
run --seed 5 --count 10000000 --size 4660x4660x4660 --steps 3 --png "${TMPDIR:-/tmp}/bidules-soak-10m.png"
rm -f "${TMPDIR:-/tmp}/bidules-soak-10m.png"
# Stopped halfway and carried on from its checkpoint, a long run ends on the
# uninterrupted run's flock, to the byte.
ckpt=$(mktemp -d)
trap 'rm -rf "$ckpt"' EXIT
run --seed 6 --count 8000 --steps 5000 --checkpoint "$ckpt/whole.bidules"
run --seed 6 --count 8000 --steps 2500 --checkpoint "$ckpt/half.bidules"
run --resume "$ckpt/half.bidules" --steps 2500 --checkpoint "$ckpt/resumed.bidules"
cmp "$ckpt/whole.bidules" "$ckpt/resumed.bidules"
echo "soak: all runs held their invariants"
