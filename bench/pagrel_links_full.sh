#!/usr/bin/env bash
# The link check of pagrel_links_test over a whole documentation tree of the machine instead of
# the few pages kept in tests/pagrel/: every relative src or href that pagrel rewrites must, read
# from the output's directory, name the same file as the original read from its input's
# directory.
#
# Usage: bench/pagrel_links_full.sh [BIN_DIR] [TREE]
#   BIN_DIR  a test build's bin folder, with pagrel and pagrel_links_test (default: build/test/bin)
#   TREE     folder of HTML files (default: the libxslt documentation, else the Rust one)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(cd "${1:-build/test/bin}" && pwd)
tree=${2:-}
if [ -z "$tree" ]; then
  for candidate in /usr/share/doc/libxslt1-dev/html \
    /root/.rustup/toolchains/*/share/doc/rust/html/std; do
    if [ -d "$candidate" ]; then
      tree=$candidate
      break
    fi
  done
fi
[ -d "$tree" ] || { echo "no HTML tree found; give one as the second argument" >&2; exit 1; }
QUEV_BIN=$bin PAGREL_REAL_TREE=$tree "$bin/pagrel_links_test"
