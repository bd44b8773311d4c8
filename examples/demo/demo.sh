#!/bin/sh
# The whole system in one run of qelhost commands, each echoed before it
# runs and each with --check-left (examples/README, "The whole system"):
#   examples/demo/demo.sh ROOT
# run from the top of the source tree; ROOT is a fresh directory, made when
# missing. QELHOST names the program (build/tools/qelhost/qelhost by
# default). The run stops at the first command that fails, with its exit
# status; the pictures of the displays are written to ROOT/pictures.
set -u
if [ $# -ne 1 ]; then
  echo "usage: $0 ROOT" >&2
  exit 2
fi
mkdir -p "$1" || exit 2
if [ -n "$(ls -A "$1")" ]; then
  echo "$0: $1 is not empty: the demonstration needs a fresh root" >&2
  exit 2
fi
DEMO_ROOT=$(cd "$1" && pwd) || exit 2
QELHOST=${QELHOST:-build/tools/qelhost/qelhost}
export DEMO_ROOT QELHOST
q=examples/demo/qelhost.sh

# Each command, stopping the run with its status when it fails.
run() {
  "$q" "$@" || exit $?
}
# A heading before each step, a blank line between them.
step() {
  [ -z "${stepped:-}" ] || echo
  stepped=1
  echo "# $1"
}
R=$DEMO_ROOT
envs='ENVS=C:\examples\portfolio'
path='RISKPATH=C:\examples\portfolio'

step "1. Every module loaded and its entry run"
run --root "$R" modules

step "2. The position data sets, the result libraries and the bond data set imported"
for member in bonds swaps mktdata pmx; do
  run --root "$R" lib import "examples/portfolio/$member.csv" "C:\\examples\\portfolio\\$member"
done
sh examples/results/import.sh "$R" "$q" || exit $?
run --root "$R" lib import examples/yield/bonds.csv 'C:\yield\bonds'

step "3. An environment made through Risk and its components, run and saved"
run --root "$R" --lib "$envs" --option "$path" run examples/demo/demo.qelrun

step "4. All of it read back in a new process"
run --root "$R" --lib "$envs" --option "$path" run examples/demo/demo_reopen.qelrun

step "5. A result plotted and the yield curves shown, their displays drawn"
run --root "$R" --lib 'RES=C:\results\res' --svg "$R/pictures/plot" run examples/demo/plot.qelrun
run --root "$R" --lib 'BND=C:\yield' --svg "$R/pictures/yield" run examples/demo/yield.qelrun

step "6. An action edited, built and saved in the environment, and read back"
run --root "$R" --lib "$envs" routine --session examples/demo/action.session qelacte 2 \
  --result --result-text --text ENVS.DEMO.ACCRUE --char N
run --root "$R" --lib "$envs" lib get-entry ENVS.DEMO.ACCRUE.RAZE24

step "7. A matrix inverted"
run --root "$R" routine qelmated 1 --list examples/matrix.xml --num . --id new --result --result-text

step "8. Every library under the root checked"
run --root "$R" lib check
