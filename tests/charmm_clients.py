#!/usr/bin/python3
"""Checks that two real readers of CHARMM parameter files read parvex's merge as they read its inputs.

usage: charmm_clients.py [--clients parmed,openmm] PARVEX INPUT1 [INPUT2 ...]

PARVEX merges the inputs into a temporary file. Each client, ParmEd (parmed.charmm) and OpenMM
(openmm.app.CharmmParameterSet), then reads the inputs together and the merged file alone, and
every parameter table it exposes is compared entry by entry: bonds, angles, Urey-Bradley terms,
dihedral terms, impropers, CMAP grids, the Lennard-Jones and 1-4 terms of each atom type, and
NBFIX pairs (the client's pair table, and the pairs it attaches to atom types). Masses are left
out: they describe atom types rather than parameters, and a stream file's topology block gives
masses that its parameter block, which the merge takes, may state differently.

What the clients cannot see, so that this comparison does not cover it either: neither reads the
HBOND section; ParmEd skips THOLE and of the NONBONDED line's options keeps only the combining
rule, OpenMM keeps NBXMOD and E14FAC (each compared here); both read every line upper-cased, and both keep an NBFIX pair's 1-4 terms
only on the atom types it joins, and only when both types were defined by then (ATOMS of the same
file or of an earlier one). A merged file defines every type before its NBFIX section, so an
NBFIX pair whose types only a later input defines would show as a difference that is the
clients' reading order, not the merge; the test data holds none.

Both clients apply stream files (.str) after all parameter files, whatever the order of their
command line, so list stream files last. Exits 0 when every client reads the same parameters from
both, 1 with the differences otherwise, 2 on a usage error. The clients are Debian's
python3-parmed and python3-simtk, read by Debian's own interpreter (/usr/bin/python3); the test
command installs them (build.sh).
"""

import os
import subprocess
import sys
import tempfile
import warnings


def canon(key):
    """A key in one orientation: the smaller of it and its reverse."""
    key = tuple(key)
    return min(key, tuple(reversed(key)))


def urey_bradley(table, out):
    for key, t in table.items():
        # Both clients store an angle without a Urey-Bradley term as a term whose k is None
        # (OpenMM) or 0 (ParmEd); neither is a parameter.
        if t is not None and t.k:
            out[("urey-bradley", canon(key))] = (t.k, t.req)


def dihedrals(table, out):
    for key, terms in table.items():
        out[("dihedral", canon(key))] = tuple(sorted((d.per, d.phi_k, d.phase) for d in terms))


def cmaps(table, out):
    for key, t in table.items():
        out[("cmap", canon(key))] = (t.resolution, tuple(t.grid))


def atom_terms(atom_types, out):
    """Each atom type's Lennard-Jones and 1-4 terms, and the NBFIX pairs attached to it."""
    for name, atom in atom_types.items():
        if atom.epsilon is not None:
            out[("nonbonded", name)] = (atom.epsilon, atom.rmin, atom.epsilon_14, atom.rmin_14)
        for other, values in (atom.nbfix or {}).items():
            out[("nbfix of atom type", canon((name, other)))] = tuple(values)


def common_tables(params, out):
    for key, t in params.bond_types.items():
        out[("bond", canon(key))] = (t.k, t.req)
    for key, t in params.angle_types.items():
        out[("angle", canon(key))] = (t.k, t.theteq)
    urey_bradley(params.urey_bradley_types, out)
    dihedrals(params.dihedral_types, out)
    cmaps(params.cmap_types, out)
    for key, values in params.nbfix_types.items():
        out[("nbfix", canon(key))] = tuple(values)


class ParmEd:
    name = "ParmEd"

    @staticmethod
    def read(paths):
        import parmed.charmm
        return parmed.charmm.CharmmParameterSet(*paths)

    @staticmethod
    def tables(params):
        out = {}
        common_tables(params, out)
        for key, t in params.improper_types.items():
            out[("improper", canon(key))] = (t.psi_k, t.psi_eq)
        for key, t in params.improper_periodic_types.items():
            out[("improper, periodic", canon(key))] = (t.per, t.phi_k, t.phase)
        atom_terms(params.atom_types, out)
        out[("nonbonded options", "combining rule")] = params.combining_rule
        return out


class OpenMM:
    name = "OpenMM"

    @staticmethod
    def read(paths):
        import openmm.app
        return openmm.app.CharmmParameterSet(*paths)

    @staticmethod
    def tables(params):
        out = {}
        common_tables(params, out)
        for key, t in params.improper_types.items():
            out[("improper", canon(key))] = (t.k, t.phieq)
        for key, value in params.nbthole_types.items():
            out[("nbthole", canon(key))] = value
        atom_terms(params.atom_types_str, out)
        # The NONBONDED line's exclusion rule and 1-4 scale factor, which OpenMM keeps as well.
        out[("nonbonded options", "NBXMOD E14FAC")] = (params.nbxmod, params.e14fac)
        return out


CLIENTS = {"parmed": ParmEd, "openmm": OpenMM}


def compare(client, inputs, merged):
    """The differences between what client reads from the inputs and from the merged file."""
    expected = client.tables(client.read(inputs))
    got = client.tables(client.read([merged]))
    differences = [
        "%s %s: inputs %s, merged %s" % (kind, key, expected.get((kind, key)),
                                         got.get((kind, key)))
        for kind, key in sorted(set(expected) | set(got), key=repr)
        if expected.get((kind, key)) != got.get((kind, key))
    ]
    print("%s: %d parameters from the inputs, %d from the merged file, %d differences" %
          (client.name, len(expected), len(got), len(differences)))
    return differences


def main(argv):
    args = argv[1:]
    names = list(CLIENTS)
    if len(args) >= 2 and args[0] == "--clients":
        names = args[1].split(",")
        args = args[2:]
    if len(args) < 2 or any(name not in CLIENTS for name in names):
        sys.stderr.write(__doc__)
        return 2
    parvex, inputs = args[0], args[1:]
    # Both clients warn about every parameter a later file replaces, which a merge is made of.
    warnings.simplefilter("ignore")
    failed = False
    with tempfile.TemporaryDirectory() as tmp:
        # The clients tell a parameter file by its extension.
        merged = os.path.join(tmp, "merged.prm")
        subprocess.run([parvex, merged] + inputs, check=True, stdout=subprocess.DEVNULL)
        for name in names:
            differences = compare(CLIENTS[name], inputs, merged)
            for line in differences[:50]:
                print("  " + line)
            failed = failed or bool(differences)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
