#!/bin/sh
# Imports the example result libraries under a root of qelhost:
#   RES      C:\results\res      PLCURVE, PLSURF, SIMDENS, SIMSTAT, SIMRFIM
#   RESTIME  C:\results\restime  SIMSTAT, SIMRFIM over time
# each member with the formats and labels the result displays read, and
# their PROPERS catalogs (BYVARS and GENERAL in both).
#   usage: examples/results/import.sh ROOT QELHOST
# Members and entries already there are replaced. The CSV files are made by
# make_results.py beside this script.
set -eu
if [ $# -ne 2 ]; then
  echo "usage: $0 ROOT QELHOST" >&2
  exit 2
fi
root=$1
qelhost=$2
here=$(dirname "$0")
mkdir -p "$root/C/results/res" "$root/C/results/restime"

q() {
  "$qelhost" --root "$root" --lib 'RES=C:\results\res' --lib 'RESTIME=C:\results\restime' "$@"
}

# The labels of the BY variables, as the displays name them.
name='NAME=Analysis with-respect-to Variable'
result='RESULTNAME=Analysis Result Name'
# The statistics of the simulation members.
stats='--format VAR=D8. --format VAR_L=D8. --format VAR_U=D8.
  --format VARPCT=D8. --format VARPCT_L=D8. --format VARPCT_U=D8.
  --format NINST=F8. --format NREP=F7. --format N=F7. --format NMISS=F7. --format NADJUST=F7.
  --format MEAN=D8. --format STD=D10. --format SKEWNESS=D10. --format KURTOSIS=D10.
  --format MIN=D10. --format MEDIAN=D10. --format MAX=D10.
  --format P_20=D10. --format P_40=D10. --format P_60=D10. --format P_80=D10.'
# The keys of the over-time members.
keys='--format ANALYSISNUMBER=F5. --format SIMULATIONCASE=F5.
  --format SIMULATIONTIME=F4. --format _DATE_=DATE9.'

# $stats and $keys are split into their words on purpose.
q lib import --replace --label 'Profit and loss curves' \
  --var-label "$name" --var-label "$result" --var-label 'PORTFOLIO=Portfolio' \
  --format FACTOR1=D8. --format PL=D8. --format PLPCT=D8. --format VALUE=D8. \
  --var-label 'FACTOR1=Shift of the risk factor' --var-label 'PL=Profit and loss' \
  --var-label 'PLPCT=Profit and loss in percent' --var-label 'VALUE=Value' \
  "$here/res/plcurve.csv" RES.PLCURVE
q lib import --replace --label 'Profit and loss surface' \
  --var-label "$name" --var-label "$result" --var-label 'NAME2=Analysis w.r.t. Variable 2' \
  --var-label 'PORTFOLIO=Portfolio' \
  --format FACTOR1=D8. --format FACTOR2=D8. --format PL=D8. --format PLPCT=D8. \
  --format VALUE=D8. --var-label 'PL=Profit and loss' \
  "$here/res/plsurf.csv" RES.PLSURF
q lib import --replace --label 'Simulated profit and loss density' --var-label "$result" \
  --format PROFIT=D8. --format PLPCT=D8. --format PDF=D12. --format CDF=D8. \
  --var-label 'PROFIT=Profit' --var-label 'PDF=Density' --var-label 'CDF=Distribution' \
  "$here/res/simdens.csv" RES.SIMDENS
# shellcheck disable=SC2086
q lib import --replace --label 'Simulation statistics' --var-label "$result" $stats \
  --var-label 'VAR=Value at risk' --var-label 'SIMULATIONPART=Simulation part' \
  "$here/res/simstat.csv" RES.SIMSTAT
q lib import --replace --label 'Risk factor importance' --var-label "$result" \
  --format RI=D8. --format "NAME=\$8." --var-label 'RI=Relative importance' \
  --var-label 'NAME=Risk factor' \
  "$here/res/simrfim.csv" RES.SIMRFIM
# shellcheck disable=SC2086
q lib import --replace --label 'Simulation statistics over time' $keys $stats \
  --var-label 'ANALYSISNUMBER=Analysis Number' --var-label 'SIMULATIONCASE=Simulation Case' \
  --var-label "$result" --var-label 'SIMULATIONTIME=Simulation time' --var-label '_DATE_=Date' \
  "$here/restime/simstat.csv" RESTIME.SIMSTAT
# shellcheck disable=SC2086
q lib import --replace --label 'Risk factor importance over time' $keys \
  --format RI=D8. --format "NAME=\$8." \
  --var-label 'ANALYSISNUMBER=Analysis Number' --var-label 'SIMULATIONCASE=Simulation Case' \
  --var-label "$result" --var-label 'RI=Relative importance' --var-label 'NAME=Risk factor' \
  "$here/restime/simrfim.csv" RESTIME.SIMRFIM

q lib put-entry RES.PROPERS.BYVARS.SLIST "$here/byvars.xml"
q lib put-entry RES.PROPERS.GENERAL.SLIST "$here/general.xml"
q lib put-entry RESTIME.PROPERS.BYVARS.SLIST "$here/nobyvars.xml"
q lib put-entry RESTIME.PROPERS.GENERAL.SLIST "$here/general.xml"
