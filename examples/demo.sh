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

step "parvex: merge two parameter excerpts and a local tweak, then the Italian usage screen"
"$bin/parvex" merged.prm "$examples/parvex/alkanes.prm" "$examples/parvex/hydroxyl.prm" \
  "$examples/parvex/local-tweaks.prm"
grep -E '^(\*|CC321 +CC321)' merged.prm
env -u LC_ALL -u LC_MESSAGES LANG=it_IT.UTF-8 QELODIR="$examples/../parvex/catalogs" "$bin/parvex"
