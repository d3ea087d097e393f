#!/usr/bin/env bash
# Merges the five CHARMM36 parameter files (prot, na, carb, lipid, cgenff) with our library and
# with ParmEd, each as a whole process, side by side in one run, and prints the times, the peak
# memory and the ratios.
#
#   bench/kintor_vs_parmed.sh [MERGER] [CHARMM36_DIR] [ROUNDS]
#
# MERGER is a program called as MERGER OUTPUT INPUT1 INPUT2 ... (default: kintor_merge of the
# release build, build/release/bin/kintor_merge; `./build.sh release` builds it). The default
# CHARMM36_DIR is ../shared/charmm36 beside the source tree. The two tools take turns, ROUNDS
# times each (default 5), so a busy machine slows both alike; medians are compared, for the wall
# clock and for the processor time (user + system), which a busy machine disturbs less.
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

cat >"$work/parmed_merge.py" <<'PY'
import sys
import warnings
warnings.simplefilter("ignore")
from parmed.charmm import CharmmParameterSet
CharmmParameterSet(*sys.argv[2:]).write(par=sys.argv[1])
PY

cat >"$work/timing.py" <<'PY'
import os, statistics, sys, time
rounds, out_dir, merger, parmed_script = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
inputs = sys.argv[5:]
tools = {
    "kintor": [merger, os.path.join(out_dir, "kintor.prm")] + inputs,
    "ParmEd": ["/usr/bin/python3", parmed_script, os.path.join(out_dir, "parmed.prm")] + inputs,
}
runs = {name: [] for name in tools}
quiet = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
         (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
for _ in range(rounds):
    for name, command in tools.items():
        # The peak memory comes from /usr/bin/time, which starts the tool from a small process:
        # a child started from this interpreter would count the interpreter's own pages. The
        # processor time of /usr/bin/time includes that of the tool it waited for.
        rss_file = os.path.join(out_dir, "rss")
        start = time.perf_counter()
        pid = os.posix_spawn("/usr/bin/time", ["/usr/bin/time", "-f", "%M", "-o", rss_file] +
                             command, os.environ, file_actions=quiet)
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - start
        if status != 0:
            sys.exit("%s failed: %s" % (name, " ".join(command)))
        with open(rss_file) as f:
            rss = int(f.read().split()[-1])
        runs[name].append((wall, usage.ru_utime + usage.ru_stime, rss))
median = {n: [statistics.median(r[i] for r in runs[n]) for i in range(3)] for n in runs}
for name, (wall, cpu, rss) in median.items():
    print("%-7s %8.1f ms wall  %8.1f ms processor  %7d KB peak" % (name, wall * 1e3, cpu * 1e3, rss))
k, p = median["kintor"], median["ParmEd"]
print("ParmEd / kintor: %.1f x wall time, %.1f x processor time, %.1f x memory"
      % (p[0] / k[0], p[1] / k[1], p[2] / k[2]))
PY

input_kb=$(du -ckL "${inputs[@]}" | tail -n 1 | cut -f 1)
echo "five CHARMM36 files, ${input_kb} KB, medians of $rounds runs each"
/usr/bin/python3 "$work/timing.py" "$rounds" "$work" "$merger" "$work/parmed_merge.py" "${inputs[@]}"
