#!/usr/bin/env bash
# Benchmark: parvex against ParmEd, the Python toolkit a user would otherwise script the same merge
# with. Both merge the CHARMM36 release (proteins, nucleic acids, carbohydrates, lipids, CGenFF,
# then the water and ions stream) into one parameter file; the script prints the best wall time
# and the peak memory of each over RUNS runs, and the ratios ParmEd / parvex.
#
# usage: bench/parvex_vs_parmed.sh BIN_DIR [CHARMM36_DIR] [RUNS]
# Needs /usr/bin/time and python3-parmed (Debian's package).
set -euo pipefail
bin=$(cd "${1:?usage: bench/parvex_vs_parmed.sh BIN_DIR [CHARMM36_DIR] [RUNS]}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
charmm=$(cd "${2:-$here/../../shared/charmm36}" && pwd)
runs=${3:-5}
python=/usr/bin/python3
"$python" -c 'import parmed' 2>/dev/null || {
  echo "ParmEd is missing: apt-get install python3-parmed" >&2
  exit 1
}

files=(par_all36m_prot.prm par_all36_na.prm par_all36_carb.prm par_all36_lipid.prm
  par_all36_cgenff.prm toppar_water_ions.str)
inputs=("${files[@]/#/$charmm/}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/merge.py" <<'PY'
import sys
import warnings
from parmed.charmm import CharmmParameterSet
warnings.filterwarnings("ignore")
CharmmParameterSet(*sys.argv[2:]).write(par=sys.argv[1])
PY

# measure NAME COMMAND...: runs the command RUNS times; sets best_seconds and peak_kb.
measure() {
  local name=$1
  shift
  best_seconds="" peak_kb=0
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || {
      echo "$name failed:" >&2
      cat "$work/stderr" >&2
      exit 1
    }
    read -r seconds kb <"$work/time"
    if [ -z "$best_seconds" ] || awk "BEGIN{exit !($seconds < $best_seconds)}"; then
      best_seconds=$seconds
    fi
    [ "$kb" -gt "$peak_kb" ] && peak_kb=$kb
  done
  printf '%-8s best %6.2f s  peak %8d KiB\n' "$name" "$best_seconds" "$peak_kb"
}

echo "Merging ${#files[@]} CHARMM36 files ($(cat "${inputs[@]}" | wc -c) bytes), best of $runs runs"
measure parvex "$bin/parvex" "$work/parvex.prm" "${inputs[@]}"
parvex_seconds=$best_seconds parvex_kb=$peak_kb
measure ParmEd "$python" "$work/merge.py" "$work/parmed.prm" "${inputs[@]}"
awk -v ps="$parvex_seconds" -v pk="$parvex_kb" -v es="$best_seconds" -v ek="$peak_kb" 'BEGIN {
  # Times below the resolution of time(1) count as 0.01 s.
  if (ps < 0.01) ps = 0.01
  printf "ratio ParmEd/parvex: time %.1fx, memory %.1fx\n", es / ps, ek / pk
}'
