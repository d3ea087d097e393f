#!/usr/bin/env bash
# Merges the five CHARMM36 parameter files (prot, na, carb, lipid, cgenff) with our library and
# with ParmEd, each as a whole process, side by side in one run, and prints the times, the peak
# memory and the ratio.
#
#   bench/kintor_vs_parmed.sh [MERGER] [CHARMM36_DIR] [ROUNDS]
#
# MERGER is a program called as MERGER OUTPUT INPUT1 INPUT2 ... (default: kintor_merge of the
# release build, build/release/bin/kintor_merge; `./build.sh release` builds it). The default
# CHARMM36_DIR is ../shared/charmm36 beside the source tree. The two tools take turns, ROUNDS
# times each (default 5), so a busy machine slows both alike; the median of each is compared.
# ParmEd (python3-parmed) is installed from Debian's archive when it is missing.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
merger=${1:-$source_dir/build/release/bin/kintor_merge}
charmm=${2:-$source_dir/../shared/charmm36}
rounds=${3:-5}

[ -x "$merger" ] || { echo "no merger at $merger (run ./build.sh release)" >&2; exit 1; }
inputs=()
for name in par_all36m_prot.prm par_all36_na.prm par_all36_carb.prm par_all36_lipid.prm \
  par_all36_cgenff.prm; do
  [ -f "$charmm/$name" ] || { echo "missing $charmm/$name" >&2; exit 1; }
  inputs+=("$charmm/$name")
done

if ! /usr/bin/python3 -c 'import parmed' 2>/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q python3-parmed python3-numpy >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/parmed_merge.py" <<'EOF'
import sys
import warnings
warnings.simplefilter("ignore")
from parmed.charmm import CharmmParameterSet
CharmmParameterSet(*sys.argv[2:]).write(par=sys.argv[1])
EOF

# run NAME COMMAND...: appends "seconds kilobytes" of one run to $work/NAME.
run() {
  local name=$1
  shift
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f "%M" -o "$work/$name.rss" "$@" >/dev/null 2>"$work/$name.err" ||
    { echo "$name failed:" >&2; cat "$work/$name.err" >&2; exit 1; }
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 )) $(tail -n 1 "$work/$name.rss")" >>"$work/$name"
}

for _ in $(seq "$rounds"); do
  run kintor "$merger" "$work/kintor.prm" "${inputs[@]}"
  run parmed /usr/bin/python3 "$work/parmed_merge.py" "$work/parmed.prm" "${inputs[@]}"
done

# median FILE COLUMN
median() { sort -n -k "$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'; }

k_us=$(median "$work/kintor" 1)
p_us=$(median "$work/parmed" 1)
k_kb=$(median "$work/kintor" 2)
p_kb=$(median "$work/parmed" 2)
input_kb=$(du -ck "${inputs[@]}" | tail -n 1 | cut -f 1)
echo "five CHARMM36 files, ${input_kb} KB, median of $rounds runs each"
printf 'kintor  %8.1f ms  %7d KB peak\n' "$(echo "$k_us / 1000" | bc -l)" "$k_kb"
printf 'ParmEd  %8.1f ms  %7d KB peak\n' "$(echo "$p_us / 1000" | bc -l)" "$p_kb"
printf 'ParmEd takes %.1f times as long as kintor, and %.1f times the memory\n' \
  "$(echo "$p_us / $k_us" | bc -l)" "$(echo "$p_kb / $k_kb" | bc -l)"
