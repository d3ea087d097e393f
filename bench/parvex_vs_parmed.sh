#!/usr/bin/env bash
# Benchmark: parvex against ParmEd, the Python toolkit a user would otherwise script the same merge
# with. Both merge the CHARMM36 release into one parameter file, each as a whole process: first
# the five parameter files (proteins, nucleic acids, carbohydrates, lipids, CGenFF), then the same
# with the water and ions stream appended. The two take turns, ROUNDS times each (default 20), so
# that a busy machine slows both alike. Printed per tool: the best and the median wall time, and
# the peak memory; then the ratios ParmEd / parvex, which on the five-file merge should be 20 or
# more on a quiet machine. On a virtual machine single runs of either
# tool can differ by half their time (the host's load, memory it takes back and hands out
# again), so the median needs some twenty runs to settle.
#
# A third process takes its turn beside them: bench/copy_floor.c, which parses nothing and only
# copies the inputs to the output the way a merge writes it (through a temporary file, renamed).
# ParmEd / copy is the most that any merge could reach on this machine: what process start, the
# reading and the writing cost here is beyond the reach of the parameter code.
#
#   bench/parvex_vs_parmed.sh [BIN_DIR] [CHARMM36_DIR] [ROUNDS]
#
# BIN_DIR holds parvex (default: build/release/bin; `./build.sh release` builds it); the default
# CHARMM36_DIR is tests/data/charmm36, the release files of the test data. Wall times are taken
# around the process with the interpreter's monotonic clock; the peak memory comes from
# /usr/bin/time -f %M, in runs of their own, since time(1) only counts in hundredths of a second.
# ParmEd (python3-parmed) is installed from Debian's archive when it is missing, and run by
# Debian's own interpreter, /usr/bin/python3, which is the one that imports Debian's packages.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$source_dir/build/release/bin}
charmm=${2:-$source_dir/tests/data/charmm36}
rounds=${3:-20}
python=/usr/bin/python3

[ -x "$bin/parvex" ] || { echo "no parvex in $bin (run ./build.sh release)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (apt-get install time)" >&2; exit 1; }
files=(par_all36m_prot.prm par_all36_na.prm par_all36_carb.prm par_all36_lipid.prm
  par_all36_cgenff.prm toppar_water_ions.str)
for name in "${files[@]}"; do
  [ -f "$charmm/$name" ] || { echo "missing $charmm/$name" >&2; exit 1; }
done

if ! "$python" -c 'import parmed' 2>/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q python3-parmed python3-numpy >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/copy_floor" "$source_dir/bench/copy_floor.c"

cat >"$work/parmed_merge.py" <<'PY'
import sys
import warnings
warnings.simplefilter("ignore")
from parmed.charmm import CharmmParameterSet
CharmmParameterSet(*sys.argv[2:]).write(par=sys.argv[1])
PY

cat >"$work/timing.py" <<'PY'
import os, statistics, sys, time

rounds, work, parvex, parmed_script, copy_floor, charmm = sys.argv[1:7]
rounds = int(rounds)
names = sys.argv[7:]
quiet = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
         (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]


def run(command):
    """Runs command as its own process; its wall time in seconds."""
    start = time.perf_counter()
    pid = os.posix_spawn(command[0], command, os.environ, file_actions=quiet)
    _, status = os.waitpid(pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit("failed: " + " ".join(command))
    return wall


def peak_kb(command):
    """The peak resident memory of command, from /usr/bin/time, which starts it from a small
    process: a child forked from this interpreter would count the interpreter's pages."""
    out = os.path.join(work, "rss")
    run(["/usr/bin/time", "-f", "%M", "-o", out] + command)
    with open(out) as f:
        return int(f.read().split()[-1])


def mb(paths):
    return sum(os.path.getsize(p) for p in paths) / 1e6


cases = [("five files", names[:5]), ("five + water/ions", names)]
print("CHARMM36 merges, each tool a whole process; %d alternating runs each" % rounds)
print("%-28s %-7s %10s %10s %10s" % ("inputs", "tool", "best", "median", "peak"))
for label, files in cases:
    inputs = [os.path.join(charmm, f) for f in files]
    tools = {
        "parvex": [parvex, os.path.join(work, "parvex.prm")] + inputs,
        "ParmEd": ["/usr/bin/python3", parmed_script, os.path.join(work, "parmed.prm")] + inputs,
        "copy": [copy_floor, os.path.join(work, "copy.prm")] + inputs,
    }
    for command in tools.values():
        run(command)  # warm the page cache and the interpreter's bytecode
    times = {name: [] for name in tools}
    for _ in range(rounds):
        for name, command in tools.items():
            times[name].append(run(command))
    rss = {name: peak_kb(command) for name, command in tools.items()}
    for name in tools:
        print("%-28s %-7s %7.1f ms %7.1f ms %7.1f MB" %
              ("%s (%.2f MB)" % (label, mb(inputs)) if name == "parvex" else "", name,
               min(times[name]) * 1e3, statistics.median(times[name]) * 1e3, rss[name] / 1024))
    print("%-28s ParmEd / parvex: %.1fx best, %.1fx median wall time, %.1fx peak memory%s" %
          ("", min(times["ParmEd"]) / min(times["parvex"]),
           statistics.median(times["ParmEd"]) / statistics.median(times["parvex"]),
           rss["ParmEd"] / rss["parvex"],
           " (target: at least 20x median)" if label == "five files" else ""))
    print("%-28s ParmEd / copy:   %.1fx best, %.1fx median (the most any merge reaches here)" %
          ("", min(times["ParmEd"]) / min(times["copy"]),
           statistics.median(times["ParmEd"]) / statistics.median(times["copy"])))
PY

"$python" "$work/timing.py" "$rounds" "$work" "$bin/parvex" "$work/parmed_merge.py" \
  "$work/copy_floor" "$charmm" \
  "${files[@]}"
