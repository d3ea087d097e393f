#!/usr/bin/python3
"""Compares what ParmEd reads from CHARMM parameter files with what it reads from our merge of them.

usage: kintor_parmed_compare.py PARVEX INPUT1 [INPUT2 ...]

The comparison is the test tests/charmm_clients.py, which also reads with OpenMM; this runs it
with ParmEd alone. List stream files last. Exits 0 when the readings agree, 1 with a list of
differences otherwise. ParmEd is Debian's python3-parmed, which ./build.sh test installs.
"""

import os
import sys

script = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests",
                      "charmm_clients.py")
os.execv("/usr/bin/python3", ["/usr/bin/python3", script, "--clients", "parmed"] + sys.argv[1:])
