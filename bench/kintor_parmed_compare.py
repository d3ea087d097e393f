#!/usr/bin/python3
"""Compares what ParmEd reads from CHARMM parameter files with what it reads from our merge of them.

usage: kintor_parmed_compare.py PARVEX INPUT1 [INPUT2 ...]

PARVEX is the merger that drives the library (build/release/bin/parvex). The inputs are merged by
it into a temporary file; ParmEd then reads the inputs (CharmmParameterSet(*inputs)) and
the merged file, and every parameter the two readings hold is compared: masses, Lennard-Jones and
1-4 terms, NBFIX, bonds, angles, Urey-Bradley terms, dihedral terms, impropers and CMAP grids.

ParmEd applies stream files after all other files whatever their order on its command line, so
list stream files last. Exits 0 when the readings agree, 1 with a list of differences otherwise.
Installs python3-parmed from Debian's archive when it is missing.
"""

import os
import subprocess
import sys
import tempfile


def import_parmed():
    try:
        import parmed  # noqa: F401
    except ImportError:
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.run(sudo + ["apt-get", "update", "-q"], check=True, env=env)
        subprocess.run(sudo + ["apt-get", "install", "-y", "-q", "python3-parmed", "python3-numpy"],
                       check=True, env=env)
    import parmed.charmm
    return parmed.charmm


def listing(params):
    """Every parameter of a ParmEd set as {(kind, key): value tuple}, keys in one orientation."""
    out = {}

    def canon(key):
        key = tuple(key)
        return min(key, tuple(reversed(key)))

    for name, atom in params.atom_types.items():
        out[("atom", name)] = (atom.mass, atom.epsilon, atom.rmin, atom.epsilon_14, atom.rmin_14)
        for other, values in (atom.nbfix or {}).items():
            out[("nbfix", canon((name, other)))] = tuple(values)
    for key, t in params.bond_types.items():
        out[("bond", canon(key))] = (t.k, t.req)
    for key, t in params.angle_types.items():
        out[("angle", canon(key))] = (t.k, t.theteq)
    for key, t in params.urey_bradley_types.items():
        if t is not None and getattr(t, "k", 0):
            out[("urey-bradley", canon(key))] = (t.k, t.req)
    for key, terms in params.dihedral_types.items():
        out[("dihedral", canon(key))] = tuple(sorted((d.per, d.phi_k, d.phase) for d in terms))
    for key, t in params.improper_types.items():
        out[("improper", canon(key))] = (t.psi_k, t.psi_eq)
    for key, t in getattr(params, "improper_periodic_types", {}).items():
        out[("improper-periodic", canon(key))] = (t.phi_k, t.per, t.phase)
    for key, t in params.cmap_types.items():
        out[("cmap", canon(key))] = (t.resolution, tuple(t.grid))
    return out


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    driver, inputs = argv[1], argv[2:]
    charmm = import_parmed()
    with tempfile.TemporaryDirectory() as tmp:
        merged = os.path.join(tmp, "merged.prm")
        subprocess.run([driver, merged] + inputs, check=True, stdout=subprocess.DEVNULL)
        expected = listing(charmm.CharmmParameterSet(*inputs))
        got = listing(charmm.CharmmParameterSet(merged))
    differences, kept = [], []
    for key in sorted(set(expected) | set(got), key=repr):
        if expected.get(key) != got.get(key):
            line = "%s: inputs %s, merged %s" % (key, expected.get(key), got.get(key))
            # ParmEd drops an NBFIX whose atom types no earlier file defined; the library keeps
            # it, since families without MASS lines define their types elsewhere.
            if key[0] == "nbfix" and key not in expected:
                kept.append(line)
            else:
                differences.append(line)
    print("parameters read by ParmEd: %d from the inputs, %d from the merged file"
          % (len(expected), len(got)))
    if kept:
        print("%d NBFIX entries of types defined only by a later file, kept by the library and "
              "dropped by ParmEd" % len(kept))
    for line in differences[:50]:
        print("  " + line)
    if differences:
        print("%d differences" % len(differences))
        return 1
    print("no differences")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
