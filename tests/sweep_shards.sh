#!/usr/bin/env bash
# A sweep spread over shards by GNU parallel, as a job array would spread it
# over machines, then merged: the summary must be the whole sweep's, byte for
# byte, and the runs' measures files the same.
set -euo pipefail
cli=$1
if ! command -v parallel > /dev/null; then
  echo "GNU parallel is not installed: the sharded sweep is not tried"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
sweep=(--seeds 1-12 --set kick-chance=0.05,0.2 --steps 40 --count 300 --quiet)

"$cli" "${sweep[@]}" --jobs 2 --summary whole.csv --measures whole/
parallel --will-cite -j 3 "$cli" "${sweep[@]}" --jobs 1 --shard {}/4 --summary part{}.csv \
  --measures parts/ ::: 1 2 3 4
"$cli" --merge --summary merged.csv part3.csv part1.csv part4.csv part2.csv

cmp whole.csv merged.csv
diff -r whole parts
[ "$(grep -vc '^#' merged.csv)" -eq 25 ] # the header and 24 runs
echo "4 shards under GNU parallel merged into the whole sweep's summary"
