#!/usr/bin/env bash
# Runs the libFuzzer targets within one budget of wall time:
#   run_fuzz.sh BUILD_DIR TOTAL_SECONDS JOBS TARGET... [-- LIBFUZZER_FLAG...]
# Each target fuzzes for the same time: TOTAL_SECONDS divided by the number of
# rounds JOBS at a time makes, but never under MIN_SECONDS (30). The targets
# are packed onto JOBS lanes end to end, so that no core waits for a last
# round: a target that does not fit at the end of a lane runs the rest of its
# time at the start of the next one, as a second session over the same corpus
# once the first has ended. Each target works on a copy of its seed corpus in
# fuzz/corpus/TARGET, with the seeds fuzz/TARGET_seeds.sh adds to the copy
# when there is such a script (a run never writes into the repository). What a target
# finds goes to BUILD_DIR/artifacts/TARGET/, its whole output to
# BUILD_DIR/TARGET.log. A target that fails fails the run.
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
lane_length=$(( (count * each + jobs - 1) / jobs ))
echo "== fuzz: $count targets, $jobs at a time, $each s each, $lane_length s in all (budget $total s)"
if [ "$lane_length" -gt "$total" ]; then
  echo "== fuzz: $count targets of $each s on $jobs lanes take longer than $total s: raise FUZZ_TOTAL or JOBS"
fi

work_root=$(mktemp -d) || exit 1
trap 'rm -rf "$work_root"' EXIT

# The lanes: each is a list of "TARGET SECONDS SESSION" run one after the
# other. A target split over two lanes has its first session at the start of
# the later lane and its second at the end of the earlier one.
declare -a lane_plan
lane=0 at=0
for t in "${targets[@]}"; do
  left=$each
  if [ $(( at + left )) -gt "$lane_length" ] && [ $(( lane + 1 )) -lt "$jobs" ]; then
    head=$(( lane_length - at ))
    lane_plan[lane]+="$t $head 2;"
    lane=$(( lane + 1 )) at=0
    left=$(( each - head ))
    lane_plan[lane]+="$t $left 1;"
  else
    lane_plan[lane]+="$t $left 1;"
  fi
  at=$(( at + left ))
  if [ "$at" -ge "$lane_length" ] && [ $(( lane + 1 )) -lt "$jobs" ]; then lane=$(( lane + 1 )) at=0; fi
done

for t in "${targets[@]}"; do
  mkdir -p "$work_root/$t/corpus" "$build/artifacts/$t" || exit 1
  cp -R "fuzz/corpus/$t/." "$work_root/$t/corpus/" && chmod -R u+w "$work_root/$t/corpus" || exit 1
  # Seeds a target makes from other files of the repository.
  if [ -x "fuzz/${t}_seeds.sh" ]; then "fuzz/${t}_seeds.sh" "$work_root/$t/corpus" || exit 1; fi
  : >"$build/$t.log"
done

# One session of a target: waits until its earlier session has ended, and runs
# only if that one passed. The outcome is left as TARGET/SESSION.ok or .failed.
run_session() {
  local t=$1 seconds=$2 session=$3 dir=$work_root/$1
  if [ "$session" -gt 1 ]; then
    local earlier=$(( session - 1 ))
    while [ ! -e "$dir/$earlier.ok" ] && [ ! -e "$dir/$earlier.failed" ]; do sleep 1; done
    [ -e "$dir/$earlier.ok" ] || { touch "$dir/$session.failed"; return; }
  fi
  if "$build/fuzz/${t}_fuzz" -max_total_time="$seconds" "${flags[@]}" \
       -artifact_prefix="$build/artifacts/$t/" "$dir/corpus" >>"$build/$t.log" 2>&1; then
    touch "$dir/$session.ok"
  else
    touch "$dir/$session.failed"
  fi
}

run_lane() {
  local t seconds session
  IFS=';' read -ra pieces <<<"$1"
  for piece in "${pieces[@]}"; do
    read -r t seconds session <<<"$piece"
    [ -n "$t" ] && run_session "$t" "$seconds" "$session"
  done
}

lane_pids=()
for plan in "${lane_plan[@]}"; do
  run_lane "$plan" &
  lane_pids+=($!)
done
wait "${lane_pids[@]}"

failed=()
for t in "${targets[@]}"; do
  if compgen -G "$work_root/$t/*.failed" >/dev/null || ! compgen -G "$work_root/$t/*.ok" >/dev/null; then
    tail -n 60 "$build/$t.log"
    echo "== $t FAILED; the input is in $build/artifacts/$t/"
    failed+=("$t")
  else
    echo "== $t: passed"
    grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::|^Done ' "$build/$t.log"
  fi
done

if [ "${#failed[@]}" -gt 0 ]; then echo "fuzz targets failed: ${failed[*]}"; exit 1; fi
echo "fuzz: $count passed, 0 failed"
