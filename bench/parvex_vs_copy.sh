#!/usr/bin/env bash
# Benchmark: the whole-process five-file CHARMM36 merge with parvex beside the copy floor, `cat` of
# the same five files into an output file: what starting a process, reading the inputs and
# writing an output of that size cost on this machine, with no parsing at all. The processes take
# turns, ROUNDS times each (default 30), so that a busy machine slows them alike; printed are the
# medians and best times and the ratio parvex / floor: how much of parvex's time is more than
# starting a process and copying the bytes. When Debian's interpreter can import ParmEd
# (/usr/bin/python3 -c 'import parmed'), the same merge with ParmEd takes its turns too and its
# ratios are printed; otherwise it is skipped and said so.
#
#   bench/parvex_vs_copy.sh [BIN_DIR] [ROUNDS]
#
# BIN_DIR holds parvex (default: build/release/bin; `./build.sh release` builds it). The inputs
# are the CHARMM36 release files of the test data, tests/data/charmm36.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$source_dir/build/release/bin}
rounds=${2:-30}
charmm=$source_dir/tests/data/charmm36
[ -x "$bin/parvex" ] || { echo "no parvex in $bin (run ./build.sh release)" >&2; exit 1; }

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
import os, shutil, statistics, subprocess, sys, time

rounds, work, parvex, parmed_script, charmm = sys.argv[1:6]
rounds = int(rounds)
inputs = [os.path.join(charmm, f) for f in (
    "par_all36m_prot.prm", "par_all36_na.prm", "par_all36_carb.prm", "par_all36_lipid.prm",
    "par_all36_cgenff.prm")]


def run(command, stdout):
    """Runs command as its own process, its standard output into the file `stdout`; the wall
    time in seconds."""
    actions = [(os.POSIX_SPAWN_OPEN, 1, stdout, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
               (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0)]
    start = time.perf_counter()
    pid = os.posix_spawn(command[0], command, os.environ, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit("failed: " + " ".join(command))
    return wall


cat = shutil.which("cat")
tools = {
    "parvex": ([parvex, os.path.join(work, "parvex.prm")] + inputs, os.devnull),
    "floor": ([cat] + inputs, os.path.join(work, "copy.prm")),
}
python = "/usr/bin/python3"
has_parmed = os.access(python, os.X_OK) and subprocess.run(
    [python, "-c", "import parmed"], stderr=subprocess.DEVNULL).returncode == 0
if has_parmed:
    tools["ParmEd"] = ([python, parmed_script, os.path.join(work, "parmed.prm")] + inputs,
                       os.devnull)
for command, stdout in tools.values():
    run(command, stdout)  # warm the page cache
times = {name: [] for name in tools}
for _ in range(rounds):
    for name, (command, stdout) in tools.items():
        times[name].append(run(command, stdout))

size = sum(os.path.getsize(p) for p in inputs) / 1e6
print("five-file CHARMM36 merge (%.2f MB), whole processes, %d alternating runs each" %
      (size, rounds))
for name in tools:
    print("  %-7s median %7.2f ms   best %7.2f ms" %
          (name, statistics.median(times[name]) * 1e3, min(times[name]) * 1e3))
median = {name: statistics.median(t) for name, t in times.items()}
print("  parvex / floor: %.2f median, %.2f best" %
      (median["parvex"] / median["floor"], min(times["parvex"]) / min(times["floor"])))
if has_parmed:
    print("  ParmEd / floor: %.1f median; ParmEd / parvex: %.1f median (target: at least 20)" %
          (median["ParmEd"] / median["floor"], median["ParmEd"] / median["parvex"]))
else:
    print("  ParmEd: skipped (/usr/bin/python3 cannot import parmed)")
PY

python3 "$work/timing.py" "$rounds" "$work" "$bin/parvex" "$work/parmed_merge.py" "$charmm"
