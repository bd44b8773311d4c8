#!/usr/bin/env bash
# Seeds of typecomp_requests_fuzz made from the example requests:
#   typecomp_requests_seeds.sh CORPUS_DIR
# Each examples/components/*.xml (when that directory exists) goes into the
# corpus once for every operation the target's first byte picks (the four
# Sets and the four Names, the data sources' as COUNTERPARTY and as
# MITIGATION), that byte put before it.
set -u
corpus=$1
dir=examples/components
[ -d "$dir" ] || exit 0
for file in "$dir"/*.xml; do
  [ -e "$file" ] || continue
  base=$(basename "$file" .xml)
  for selector in 0 1 2 3 4 5 6 7 11 15; do
    { printf "\\$(printf '%03o' "$selector")"; cat "$file"; } >"$corpus/example_${base}_$selector" || exit 1
  done
done
