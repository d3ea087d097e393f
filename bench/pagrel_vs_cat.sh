#!/usr/bin/env bash
# Throughput of `pagrel -f LIST -o OUT` against `cat` over the same files, side by side in one
# run, on two selections of real HTML found on the machine:
#   small  the largest documentation tree, its files in name order (the list repeated if it
#          holds less), until 200 MiB;
#   rust   every *.html under any share/doc/rust/html (all toolchains), ordered by the SHA-256
#          of its absolute path, taken until 200,000,000 bytes.
# After a warming run, cat, pagrel (and pagrel --keep-styles, pagrel -k --toc, and a baseline
# build when one is given, with -k --toc too when it has it) run in turn, five rounds; each round's ratio is cat's time over the tool's, and the
# median of the rounds is printed, with pagrel's peak memory.
#
# Usage: bench/pagrel_vs_cat.sh [-b BASELINE_BIN_DIR] [-s small|rust|both] [BIN_DIR]
#   BIN_DIR   folder holding a release build of pagrel (default: build/release/bin)
#   -b DIR    another build of pagrel (say, of the main branch) to run beside it
#   -s WHICH  the selections to run (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
baseline=""
which=both
while getopts b:s: option; do
  case $option in
    b) baseline=$(cd "$OPTARG" && pwd)/pagrel ;;
    s) which=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
bin=$(cd "${1:-build/release/bin}" && pwd)
rounds=5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# small: absolute names of the largest tree's files in name order, repeated up to 200 MiB.
select_small() {
  local tree
  tree=$(find /usr/share/doc /root -xdev -name '*.html' -printf '%h\n' 2>/dev/null |
    sed -E 's#(/share/doc/[^/]+(/html)?).*#\1#' | sort | uniq -c | sort -rn | head -n 1 |
    awk '{print $2}')
  [ -n "$tree" ] || return 1
  echo "the largest HTML tree, $tree, by name until 200 MiB" >"$work/what"
  python3 - "$tree" $((200 * 1024 * 1024)) <<'EOF'
import os, sys
tree, target = sys.argv[1], int(sys.argv[2])
files = []
for root, _, names in os.walk(tree):
    for name in names:
        path = os.path.join(root, name)
        if name.endswith('.html') and os.path.isfile(path) and not os.path.islink(path):
            files.append((os.path.relpath(path, tree), path, os.path.getsize(path)))
files.sort()
total = 0
while files and total < target:
    for _, path, size in files:
        print(path)
        total += size
        if total >= target:
            break
EOF
}

# rust: every *.html under a share/doc/rust/html, by the SHA-256 of its absolute path.
select_rust() {
  echo "every *.html under share/doc/rust/html, by SHA-256 of its path, until 200,000,000 bytes" \
    >"$work/what"
  python3 - 200000000 <<'EOF'
import glob, hashlib, os, sys
target = int(sys.argv[1])
roots = sorted(set(glob.glob('/root/.rustup/toolchains/*/share/doc/rust/html') +
                   glob.glob('/usr/share/doc/rust*/html') + glob.glob('/usr/local/share/doc/rust/html')))
files = []
for tree in roots:
    for root, _, names in os.walk(os.path.abspath(tree)):
        for name in names:
            path = os.path.join(root, name)
            if name.endswith('.html') and os.path.isfile(path) and not os.path.islink(path):
                files.append((hashlib.sha256(path.encode()).hexdigest(), path))
files.sort()
total = 0
for _, path in files:
    if total >= target:
        break
    print(path)
    total += os.path.getsize(path)
EOF
}

run_cat() { xargs -d '\n' cat <"$work/list" >"$work/cat.out"; }
run_pagrel() { "$bin/pagrel" -f "$work/list" -o "$work/pagrel.html" >/dev/null 2>"$work/pagrel.err"; }
run_styles() { "$bin/pagrel" --keep-styles -f "$work/list" -o "$work/styles.html" >/dev/null 2>/dev/null; }
run_links() { "$bin/pagrel" -k --toc -f "$work/list" -o "$work/links.html" >/dev/null 2>/dev/null; }
run_baseline() { "$baseline" -f "$work/list" -o "$work/baseline.html" >/dev/null 2>/dev/null; }
run_baseline_links() {
  "$baseline" -k --toc -f "$work/list" -o "$work/baseline.html" >/dev/null 2>/dev/null
}

seconds() { # wall-clock time of one run of $1
  local start end
  start=$(date +%s.%N)
  "$1"
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

bench_selection() {
  local name=$1 tools=(pagrel) tool files bytes
  "select_$name" >"$work/list" || { echo "$name: no HTML found" >&2; return 0; }
  [ -s "$work/list" ] || { echo "$name: no HTML found" >&2; return 0; }
  "$bin/pagrel" --help | grep -q -- --keep-styles && tools+=(styles)
  "$bin/pagrel" --help | grep -q -- --keep-links && tools+=(links)
  [ -n "$baseline" ] && tools+=(baseline)
  [ -n "$baseline" ] && "$baseline" --help | grep -q -- --keep-links && tools+=(baseline_links)
  files=$(wc -l <"$work/list")
  bytes=$(xargs -d '\n' cat <"$work/list" | wc -c)
  run_cat # warm the page cache
  for tool in "${tools[@]}"; do "run_$tool"; done
  : >"$work/times"
  for _ in $(seq "$rounds"); do
    local c
    c=$(seconds run_cat)
    for tool in "${tools[@]}"; do
      printf '%s %s %s\n' "$tool" "$c" "$(seconds "run_$tool")" >>"$work/times"
    done
  done
  printf '\n== %s: %s\n' "$name" "$(cat "$work/what")"
  printf 'input:   %d files, %d bytes\n' "$files" "$bytes"
  printf 'cat:     median %.3f s\n' "$(awk '$1 == "pagrel" { print $2 }' "$work/times" | median)"
  for tool in "${tools[@]}"; do
    local label=$tool t ratio
    [ "$tool" = styles ] && label="pagrel --keep-styles"
    [ "$tool" = links ] && label="pagrel -k --toc"
    [ "$tool" = baseline ] && label="baseline pagrel"
    [ "$tool" = baseline_links ] && label="baseline -k --toc"
    t=$(awk -v t="$tool" '$1 == t { print $3 }' "$work/times" | median)
    ratio=$(awk -v t="$tool" '$1 == t { print $2 / $3 }' "$work/times" | median)
    printf '%-21s median %.3f s, throughput / cat: %.2f\n' "$label:" "$t" "$ratio"
  done
  printf 'pagrel peak memory: %s KiB; with the file list of %d files\n' \
    "$(peak_kib "$bin/pagrel" -f "$work/list" -o "$work/pagrel.html")" "$files"
  printf 'pagrel messages: %d (tags longer than 1024 characters and the like)\n' \
    "$(wc -l <"$work/pagrel.err")"
}

case $which in
  small | rust) bench_selection "$which" ;;
  both)
    bench_selection small
    bench_selection rust
    ;;
  *) echo "-s takes small, rust or both" >&2; exit 2 ;;
esac
printf '\ntarget: throughput / cat at least 0.75 for pagrel, 0.7 with --keep-styles, 0.6 with -k\n'
