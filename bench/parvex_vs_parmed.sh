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
# Then the check of a structure: the release's metal-surface example (a 7,318-atom X-PLOR PSF and
# its parameter file, CHARMM36_DIR/metals). parvex merges the parameter file alone, then merges it
# with --check on the PSF; ParmEd reads the topology and the parameters and assigns them to the
# PSF's terms (load_parameters), which is how a user finds a missing parameter with it today;
# copy_floor copies the parameter file and the PSF. Printed: what --check adds to the merge, as a
# share of the merge (at most 1, that is 100%, is the target), and ParmEd / parvex --check (at
# least 20).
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
metals=(metals/top_all22_prot_metals.inp metals/par_all22_prot_metals.inp
  metals/fAg111_H20_Peptide.psf)
for name in "${files[@]}" "${metals[@]}"; do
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

cat >"$work/parmed_check.py" <<'PY'
import sys
import warnings
warnings.simplefilter("ignore")
import parmed.charmm
params = parmed.charmm.CharmmParameterSet(sys.argv[1], sys.argv[2])
parmed.charmm.CharmmPsfFile(sys.argv[3]).load_parameters(params)
PY

cat >"$work/timing.py" <<'PY'
import os, statistics, sys, time

rounds, work, parvex, parmed_script, parmed_check, copy_floor, charmm = sys.argv[1:8]
rounds = int(rounds)
names = sys.argv[8:]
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


def measure(tools):
    """Best and median wall time and peak memory of each tool, taking turns."""
    for command in tools.values():
        run(command)  # warm the page cache and the interpreter's bytecode
    times = {name: [] for name in tools}
    for _ in range(rounds):
        for name, command in tools.items():
            times[name].append(run(command))
    rss = {name: peak_kb(command) for name, command in tools.items()}
    return ({name: min(t) for name, t in times.items()},
            {name: statistics.median(t) for name, t in times.items()}, rss)


def check_case():
    topology, par, psf = [os.path.join(charmm, "metals", f) for f in
                          ("top_all22_prot_metals.inp", "par_all22_prot_metals.inp",
                           "fAg111_H20_Peptide.psf")]
    merged = os.path.join(work, "check.prm")
    tools = {
        "parvex": [parvex, merged, par],
        "--check": [parvex, "--check", psf, merged, par],
        "ParmEd": ["/usr/bin/python3", parmed_check, topology, par, psf],
        "copy": [copy_floor, os.path.join(work, "copy.prm"), par, psf],
    }
    best, median, rss = measure(tools)
    print()
    print("The metal-surface structure (7,318 atoms, %.2f MB PSF), each tool a whole process; "
          "%d alternating runs each" % (mb([psf]), rounds))
    print("%-28s %10s %10s %10s" % ("tool", "best", "median", "peak"))
    labels = {"parvex": "parvex, the merge alone", "--check": "parvex --check PSF",
              "ParmEd": "ParmEd load_parameters", "copy": "copy of parameters + PSF"}
    for name in tools:
        print("%-28s %7.1f ms %7.1f ms %7.1f MB" %
              (labels[name], best[name] * 1e3, median[name] * 1e3, rss[name] / 1024))
    added = median["--check"] - median["parvex"]
    print("--check adds %.1f ms to the merge's %.1f ms (median): %.0f%% of the merge (target: at "
          "most 100%%)" % (added * 1e3, median["parvex"] * 1e3, 100 * added / median["parvex"]))
    print("ParmEd / parvex --check: %.1fx best, %.1fx median wall time, %.1fx peak memory "
          "(target: at least 20x median)" %
          (best["ParmEd"] / best["--check"], median["ParmEd"] / median["--check"],
           rss["ParmEd"] / rss["--check"]))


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
    best, median, rss = measure(tools)
    for name in tools:
        print("%-28s %-7s %7.1f ms %7.1f ms %7.1f MB" %
              ("%s (%.2f MB)" % (label, mb(inputs)) if name == "parvex" else "", name,
               best[name] * 1e3, median[name] * 1e3, rss[name] / 1024))
    print("%-28s ParmEd / parvex: %.1fx best, %.1fx median wall time, %.1fx peak memory%s" %
          ("", best["ParmEd"] / best["parvex"], median["ParmEd"] / median["parvex"],
           rss["ParmEd"] / rss["parvex"],
           " (target: at least 20x median)" if label == "five files" else ""))
    print("%-28s ParmEd / copy:   %.1fx best, %.1fx median (the most any merge reaches here)" %
          ("", best["ParmEd"] / best["copy"], median["ParmEd"] / median["copy"]))
check_case()
PY

"$python" "$work/timing.py" "$rounds" "$work" "$bin/parvex" "$work/parmed_merge.py" \
  "$work/parmed_check.py" "$work/copy_floor" "$charmm" \
  "${files[@]}"
