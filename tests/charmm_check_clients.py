#!/usr/bin/python3
"""Checks that parvex --check and two real readers of a CHARMM structure agree on what it lacks.

usage: charmm_check_clients.py CASE PARVEX TOPOLOGY PARAMETERS PSF

The clients are OpenMM (openmm.app.CharmmPsfFile(PSF).createSystem) and ParmEd
(parmed.charmm.CharmmPsfFile(PSF).load_parameters), each reading TOPOLOGY (for the masses of the
atom types) and the file that parvex merged from PARAMETERS, with some of its parameters taken out.
Both stop at the first bonded term without a parameter and name it in their exception: OpenMM and
ParmEd by its atoms, ParmEd's impropers by their atom types only. CASE is one of:

  complete  nothing removed: both clients accept the set, parvex lists nothing, status 0
  single    one bond, one angle, one dihedral and one improper parameter removed in turn: each
            client names a term of the removed parameter, parvex lists that term among its lines,
            and every line of parvex looked for the removed parameter
  four      the same four removed at once: parvex names a term of each in one run
  random    36 parameters of the structure's atom types removed at random (fixed seed); each client
            is run again and again, the parameter of the term it names put back each time, until
            it accepts the set. Every term a client named is in parvex's list of the first run, and
            parvex, given the set with just the parameters that client needed put back, lists
            nothing that client reads: the two lists ask for the same parameters. (OpenMM does
            not read the H-H bond of a water, which CHARMM and ParmEd need a parameter for.)

A parameter is taken out with every line of its key (all terms of a dihedral). Exits 0 when all
agree, 1 with the disagreements otherwise, 2 on a usage error. The clients are Debian's
python3-parmed and python3-simtk, read by Debian's own interpreter (/usr/bin/python3).
"""

import os
import random
import re
import subprocess
import sys
import tempfile
import warnings

KINDS = ("bond", "angle", "dihedral", "improper")
# The parameter sections of a CHARMM parameter file, by the first four letters of their keyword.
SECTIONS = {"BOND": "bond", "ANGL": "angle", "THET": "angle", "DIHE": "dihedral", "PHI": "dihedral",
            "IMPR": "improper", "IMPH": "improper"}
OTHER_SECTIONS = ("CMAP", "NONB", "NBON", "NBFI", "HBON", "END", "ATOM", "THOL", "NBTH")
WIDTH = {"bond": 2, "angle": 3, "dihedral": 4, "improper": 4}

# The four removed one at a time: parameters of terms the structure holds, with no wildcard
# parameter behind them, so that removing one leaves its terms without a parameter. The improper
# is a wildcard form itself (the peptide bonds' C=O, a-X-X-d).
SINGLE = [("bond", ("CT2", "CA")), ("angle", ("CT1", "C", "O")),
          ("dihedral", ("H", "NH1", "C", "O")), ("improper", ("O", "X", "X", "C"))]
RANDOM_COUNT = 36
RANDOM_SEED = 41


def canon(key):
    key = tuple(t.upper() for t in key)
    return min(key, tuple(reversed(key)))


class Parameters:
    """The lines of a CHARMM parameter file and, for each bonded parameter, the lines of its key."""

    def __init__(self, path):
        with open(path, newline="") as f:
            self.lines = f.readlines()
        self.keys = {}  # (kind, canonical types) -> line indexes
        section = None
        for i, line in enumerate(self.lines):
            words = line.split("!")[0].split()
            if not words or line[0] in " \t":
                continue
            head = words[0].upper()[:4]
            if head in SECTIONS:
                section = SECTIONS[head]
            elif head in OTHER_SECTIONS:
                section = None
            elif section is not None and len(words) > WIDTH[section]:
                key = (section, canon(words[:WIDTH[section]]))
                self.keys.setdefault(key, []).append(i)

    def write(self, path, removed):
        drop = {i for key in removed for i in self.keys[key]}
        with open(path, "w", newline="") as f:
            f.writelines(line for i, line in enumerate(self.lines) if i not in drop)


def psf_types(path):
    """The atom types of a PSF's atoms."""
    types = set()
    with open(path) as f:
        lines = iter(f)
        for line in lines:
            if "!NATOM" in line:
                for _ in range(int(line.split()[0])):
                    types.add(next(lines).split()[5].upper())
                break
    return types


def run_parvex(parvex, work, psf, params, removed):
    """parvex --check on the parameters without `removed`: the merged file, and what it lists."""
    source = os.path.join(work, "removed.inp")
    merged = os.path.join(work, "merged.prm")
    params.write(source, removed)
    done = subprocess.run([parvex, "--check", psf, merged, source], capture_output=True, text=True)
    lines = [l for l in done.stdout.splitlines() if l.startswith(psf + ":")]
    expected_status = 1 if lines else 0
    if done.returncode != expected_status:
        sys.exit("parvex: status %d with %d lines; stderr: %s" %
                 (done.returncode, len(lines), done.stderr))
    listed = []
    for line in lines:
        m = re.match(r".*?:\d+: (\w+) (.*): no parameter for (.*)$", line)
        atoms = tuple(int(a.split()[0]) for a in m.group(2).split(" - "))
        keys = [canon(k.split("-")) for k in m.group(3).split(" or ")]
        listed.append((m.group(1), atoms, keys))
    return merged, listed


ATOM_PATTERNS = {"OpenMM": r"<Atom (\d+);", "ParmEd": r"<Atom \S+ \[(\d+)\]"}
KIND_WORDS = [("bond", "bond"), ("angle", "angle"), ("improper", "improper"),
              ("dihedral", "dihedral")]


def client_failure(name, error):
    """(kind, atom numbers or None, types or None) of the term a client's exception names."""
    text = error.args[0] if error.args else ""
    kind = next(k for word, k in KIND_WORDS if word in text.lower())
    if len(error.args) > 1:  # ParmEd's impropers: a template and the four types
        return kind, None, tuple(t.upper() for t in error.args[1:])
    atoms = tuple(int(i) + 1 for i in re.findall(ATOM_PATTERNS[name], str(error)))
    return kind, atoms, None


def openmm_reads(topology, merged, psf):
    import openmm.app
    params = openmm.app.CharmmParameterSet(topology, merged)
    openmm.app.CharmmPsfFile(psf).createSystem(params)


def parmed_reads(topology, merged, psf):
    import parmed.charmm
    params = parmed.charmm.CharmmParameterSet(topology, merged)
    parmed.charmm.CharmmPsfFile(psf).load_parameters(params)


CLIENTS = {"OpenMM": openmm_reads, "ParmEd": parmed_reads}


def first_failure(name, topology, merged, psf):
    """What the client names when it reads the set, or None when it accepts it."""
    try:
        CLIENTS[name](topology, merged, psf)
    except Exception as error:  # each client raises its own class of exception
        if "parameter" not in type(error).__name__.lower():
            raise
        return client_failure(name, error)
    return None


def named_in(failure, listed):
    """Whether parvex's list holds the term a client named."""
    kind, atoms, types = failure
    for l_kind, l_atoms, l_keys in listed:
        if l_kind == kind and (atoms == l_atoms or (atoms is None and canon(types) == l_keys[0])):
            return True
    return False


def case_complete(ctx):
    merged, listed = run_parvex(ctx.parvex, ctx.work, ctx.psf, ctx.params, [])
    problems = ["parvex lists %s" % (item,) for item in listed]
    for name in CLIENTS:
        failure = first_failure(name, ctx.topology, merged, ctx.psf)
        if failure is not None:
            problems.append("%s refuses the complete set: %s" % (name, failure))
    return problems


def check_removed(ctx, removed, listed, merged):
    """The disagreements about a set without the parameters `removed`."""
    problems = []
    for kind, types in removed:
        terms = [l for l in listed if l[0] == kind and canon(types) in l[2]]
        if not terms:
            problems.append("parvex names no %s for the removed %s" % (kind, "-".join(types)))
    for l_kind, atoms, keys in listed:
        if not any(kind == l_kind and canon(types) in keys for kind, types in removed):
            problems.append("parvex lists %s %s, which no removed parameter stands for" %
                            (l_kind, atoms))
    if len(removed) == 1:
        for name in CLIENTS:
            failure = first_failure(name, ctx.topology, merged, ctx.psf)
            if failure is None:
                problems.append("%s accepts the set without %s" % (name, removed[0]))
            elif failure[0] != removed[0][0] or not named_in(failure, listed):
                problems.append("%s names %s, which parvex does not list" % (name, failure))
    return problems


def case_single(ctx):
    problems = []
    for kind, types in SINGLE:
        removed = [(kind, canon(types))]
        merged, listed = run_parvex(ctx.parvex, ctx.work, ctx.psf, ctx.params, removed)
        print("without %s %s: parvex lists %d terms" % (kind, "-".join(types), len(listed)))
        problems += check_removed(ctx, removed, listed, merged)
    return problems


def case_four(ctx):
    removed = [(kind, canon(types)) for kind, types in SINGLE]
    merged, listed = run_parvex(ctx.parvex, ctx.work, ctx.psf, ctx.params, removed)
    print("without all four: parvex lists %d terms" % len(listed))
    return check_removed(ctx, removed, listed, merged)


def stands_for(key, failure, psf_atom_types):
    """Whether removed parameter `key` (X a wildcard) could be the one the failed term needs."""
    kind, atoms, types = failure
    if key[0] != kind:
        return False
    if types is None:
        types = tuple(psf_atom_types[a - 1] for a in atoms)
    matches = lambda t: all(k in ("X", u) for k, u in zip(key[1], t))
    return matches(types) or matches(tuple(reversed(types)))


def psf_atoms(path):
    """(residue name, atom name, atom type) of each atom of a PSF, in order."""
    with open(path) as f:
        lines = iter(f)
        for line in lines:
            if "!NATOM" in line:
                words = [next(lines).split() for _ in range(int(line.split()[0]))]
                return [(w[3].upper(), w[4].upper(), w[5].upper()) for w in words]
    return []


# OpenMM leaves out the bond between the two hydrogens of a water (a residue of one of these
# names), which it keeps rigid by itself; CHARMM and ParmEd need that bond's parameter.
OPENMM_WATERS = ("WAT", "HOH", "TIP3", "TIP4", "TIP5", "SPCE", "SPC", "SWM4", "SWM6")


def read_by(name, item, atoms):
    """Whether the client reads the term of a line of parvex's list at all."""
    kind, numbers, _ = item
    if name != "OpenMM" or kind != "bond":
        return True
    (res1, name1, _), (_, name2, _) = atoms[numbers[0] - 1], atoms[numbers[1] - 1]
    return not (name1.startswith("H") and name2.startswith("H") and res1 in OPENMM_WATERS)


def case_random(ctx):
    types = psf_types(ctx.psf)
    pool = sorted(key for key in ctx.params.keys
                  if all(t in types or t == "X" for t in key[1]))
    removed = random.Random(RANDOM_SEED).sample(pool, RANDOM_COUNT)
    merged, listed = run_parvex(ctx.parvex, ctx.work, ctx.psf, ctx.params, removed)
    print("without %d parameters: parvex lists %d terms" % (len(removed), len(listed)))
    atoms = psf_atoms(ctx.psf)
    in_order = [t for _, _, t in atoms]
    problems = []
    for name in CLIENTS:
        missing, needed = list(removed), []
        while True:
            _, _ = run_parvex(ctx.parvex, ctx.work, ctx.psf, ctx.params, missing)
            failure = first_failure(name, ctx.topology, os.path.join(ctx.work, "merged.prm"),
                                    ctx.psf)
            if failure is None:
                break
            if not named_in(failure, listed):
                problems.append("%s names %s, which parvex does not list" % (name, failure))
            back = [key for key in missing if stands_for(key, failure, in_order)]
            if not back:
                problems.append("%s names %s, which no removed parameter stands for" %
                                (name, failure))
                break
            needed += back
            missing = [key for key in missing if key not in back]
        _, left = run_parvex(ctx.parvex, ctx.work, ctx.psf, ctx.params, missing)
        unread = [item for item in left if not read_by(name, item, atoms)]
        left = [item for item in left if read_by(name, item, atoms)]
        print("%s needed %d of them back; without the other %d parvex lists %d terms, and %d "
              "that %s does not read" % (name, len(needed), len(missing), len(left), len(unread),
                                         name))
        problems += ["with what %s needed put back, parvex still lists %s" % (name, item)
                     for item in left]
    return problems


CASES = {"complete": case_complete, "single": case_single, "four": case_four,
         "random": case_random}


class Context:
    pass


def main(argv):
    if len(argv) != 6 or argv[1] not in CASES:
        sys.stderr.write(__doc__)
        return 2
    warnings.simplefilter("ignore")
    ctx = Context()
    ctx.parvex, ctx.topology, parameters, ctx.psf = argv[2:]
    ctx.params = Parameters(parameters)
    with tempfile.TemporaryDirectory() as work:
        ctx.work = work
        problems = CASES[argv[1]](ctx)
    for line in problems:
        print("  " + line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
