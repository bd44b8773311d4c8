#!/usr/bin/env bash
# Runs the libFuzzer targets within one budget of wall time:
#   run_fuzz.sh BUILD_DIR TOTAL_SECONDS JOBS TARGET... [-- LIBFUZZER_FLAG...]
# Up to JOBS targets run at once, each over a copy of its seed corpus in
# fuzz/corpus/TARGET (a run never writes into the repository), for the same
# time: TOTAL_SECONDS divided by the number of rounds JOBS at a time makes,
# but never under MIN_SECONDS (30). What a target finds goes to
# BUILD_DIR/artifacts/TARGET/, its whole output to BUILD_DIR/TARGET.log. A
# target that fails fails the run.
set -u
build=$1 total=$2 jobs=$3
shift 3
targets=() flags=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do targets+=("$1"); shift; done
[ $# -gt 0 ] && shift && flags=("$@")
count=${#targets[@]}
[ "$count" -gt 0 ] || { echo "run_fuzz.sh: no targets"; exit 2; }
[ "$jobs" -ge 1 ] 2>/dev/null || jobs=1
[ "$jobs" -gt "$count" ] && jobs=$count
rounds=$(( (count + jobs - 1) / jobs ))
min=${MIN_SECONDS:-30}
each=$(( total / rounds ))
[ "$each" -lt "$min" ] && each=$min
echo "== fuzz: $count targets, $jobs at a time, $each s each (budget $total s)"
if [ $(( rounds * each )) -gt "$total" ]; then
  echo "== fuzz: $rounds rounds of $each s take longer than $total s: raise FUZZ_TOTAL or JOBS"
fi

work_root=$(mktemp -d) || exit 1
trap 'rm -rf "$work_root"' EXIT

run_one() {
  local t=$1 work=$work_root/$1 art=$build/artifacts/$1 log=$build/$1.log
  mkdir -p "$work" "$art" && cp -R "fuzz/corpus/$t/." "$work/" && chmod -R u+w "$work" || return 1
  "$build/fuzz/${t}_fuzz" -max_total_time="$each" "${flags[@]}" -artifact_prefix="$art/" "$work" \
    >"$log" 2>&1
}

declare -A pid_of_target
failed=()
finish() {  # waits for the target $1 and reports it
  local t=$1
  if wait "${pid_of_target[$t]}"; then
    echo "== $t: passed"
    grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::|^Done ' "$build/$t.log"
  else
    tail -n 60 "$build/$t.log"
    echo "== $t FAILED; the input is in $build/artifacts/$t/"
    failed+=("$t")
  fi
}

running=()
for t in "${targets[@]}"; do
  if [ "${#running[@]}" -ge "$jobs" ]; then
    finish "${running[0]}"
    running=("${running[@]:1}")
  fi
  run_one "$t" &
  pid_of_target[$t]=$!
  running+=("$t")
done
for t in "${running[@]}"; do finish "$t"; done

if [ "${#failed[@]}" -gt 0 ]; then echo "fuzz targets failed: ${failed[*]}"; exit 1; fi
echo "fuzz: $count passed, 0 failed"
