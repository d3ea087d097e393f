#!/usr/bin/env bash
# Throughput of `pagrel -f LIST -o OUT` against `cat` over the same files, side by side in one
# run. Gathers about 200 MB of real HTML from the machine (the largest documentation tree found,
# its list repeated if it holds less), warms the page cache, then times each tool three times
# and compares the best runs.
#
# Usage: bench/pagrel_vs_cat.sh [BIN_DIR] [TREE]
#   BIN_DIR  folder holding a release build of pagrel (default: build/release/bin)
#   TREE     folder of HTML files (default: the largest *.html tree found under /usr and /root)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(cd "${1:-build/release/bin}" && pwd)
tree=${2:-}
target=$((200 * 1024 * 1024))

if [ -z "$tree" ]; then
  # The directory holding most HTML files, climbed to the top of its documentation tree.
  tree=$(find /usr/share/doc /root -xdev -name '*.html' -printf '%h\n' 2>/dev/null |
    sed -E 's#(/share/doc/[^/]+(/html)?).*#\1#' | sort | uniq -c | sort -rn | head -n 1 |
    awk '{print $2}')
fi
[ -d "$tree" ] || { echo "no HTML tree found; give one as the second argument" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$tree"

# Take files in a fixed order until the target is reached; repeat the list if the tree is small.
find . -name '*.html' -type f -printf '%s %P\n' | sort -k2 >"$work/sizes"
[ -s "$work/sizes" ] || { echo "no HTML files under $tree" >&2; exit 1; }
total=0
: >"$work/list"
while [ "$total" -lt "$target" ]; do
  while read -r size name; do
    printf '%s\n' "$name" >>"$work/list"
    total=$((total + size))
    [ "$total" -ge "$target" ] && break
  done <"$work/sizes"
done
files=$(wc -l <"$work/list")

run_cat() { xargs -d '\n' cat <"$work/list" >"$work/cat.out"; }
run_pagrel() { "$bin/pagrel" -f "$work/list" -o "$work/pagrel.html" >/dev/null 2>"$work/pagrel.err"; }

best() { # best of three wall-clock times, in seconds
  local fn=$1 best="" start end t
  for _ in 1 2 3; do
    start=$(date +%s.%N)
    "$fn"
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" -eq 1 ]; then best=$t; fi
  done
  echo "$best"
}

run_cat # warm the page cache
cat_time=$(best run_cat)
pagrel_time=$(best run_pagrel)
mb=$(echo "$total / 1048576" | bc -l)

printf 'tree:    %s\n' "$tree"
printf 'input:   %d files, %.1f MB\n' "$files" "$mb"
printf 'cat:     %.3f s  (%.0f MB/s)\n' "$cat_time" "$(echo "$mb / $cat_time" | bc -l)"
printf 'pagrel:  %.3f s  (%.0f MB/s)\n' "$pagrel_time" "$(echo "$mb / $pagrel_time" | bc -l)"
printf 'pagrel messages: %d (tags longer than 1024 characters and the like)\n' "$(wc -l <"$work/pagrel.err")"
printf 'pagrel throughput / cat throughput: %.2f (target: at least 0.7)\n' \
  "$(echo "$cat_time / $pagrel_time" | bc -l)"
