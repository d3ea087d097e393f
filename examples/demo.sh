#!/usr/bin/env bash
# The demo: runs every program of the suite on the files in examples/.
# Usage: examples/demo.sh BIN_DIR
set -euo pipefail
bin=$(cd "${1:?usage: examples/demo.sh BIN_DIR}" && pwd)
examples=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

step() { printf '\n==> %s\n' "$*"; }

step "quevkeygen: a fresh 256-bit key"
"$bin/quevkeygen"

step "quevencode: encode a small PDB file in blocks of 256 bytes, then decode it back"
"$bin/quevencode" -b 256 -l 64 "$examples/quevencode/water.pdb" >water.q
head -n 7 water.q
mkdir decoded
(cd decoded && "$bin/quevencode" -d ../water.q)
cmp "$examples/quevencode/water.pdb" decoded/water.pdb && echo "decoded/water.pdb is identical"
