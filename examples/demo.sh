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

step "pagrel: pages from three folders joined into book/manual.html, their links rewritten"
cp -r "$examples/pagrel" site
mkdir site/book
(cd site && "$bin/pagrel" -f pages.txt -t "Quev Tools manual" -o book/manual.html reference/options.html)
cat site/book/manual.html

step "quevencode: encode a small PDB file in blocks of 256 bytes, then decode it back"
"$bin/quevencode" -b 256 -l 64 "$examples/quevencode/water.pdb" >water.q
head -n 7 water.q
mkdir decoded
(cd decoded && "$bin/quevencode" -d ../water.q)
cmp "$examples/quevencode/water.pdb" decoded/water.pdb && echo "decoded/water.pdb is identical"

step "parvex: merge two parameter excerpts and a local tweak, listing the value the tweak replaces, then the Italian usage screen"
cp "$examples"/parvex/*.prm .
"$bin/parvex" --conflicts=warn merged.prm alkanes.prm hydroxyl.prm local-tweaks.prm 2>&1
sed -n '1,4p;/^CC321 *CC321/,/^ *!/p' merged.prm
env -u LC_ALL -u LC_MESSAGES -u QELODIR LANG=it_IT.UTF-8 "$bin/parvex"

step "quevkeygen: a fresh 256-bit key, then one written alone into a new file only its owner may read"
"$bin/quevkeygen"
"$bin/quevkeygen" -o demo.key
stat -c '%A %s bytes: %n' demo.key
