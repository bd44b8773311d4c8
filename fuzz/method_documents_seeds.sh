#!/usr/bin/env bash
# Seeds of method_documents_fuzz made from the example method documents:
#   method_documents_seeds.sh CORPUS_DIR
# Each examples/methods/*.xml (when that directory exists) goes into the
# corpus as it is.
set -u
corpus=$1
dir=examples/methods
[ -d "$dir" ] || exit 0
for file in "$dir"/*.xml; do
  [ -e "$file" ] || continue
  cp "$file" "$corpus/example_$(basename "$file")" || exit 1
done
