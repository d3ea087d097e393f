#!/usr/bin/env bash
# quevencode against coreutils base64 and against the copy floor, side by side in one run:
#   encode a random file with `quevencode` and with `base64 -w 76`,
#   decode the results with `quevencode -d` and with `base64 -d`,
#   and copy the random file and the encoded stream into files with `cat`: no program that
#   reads one of these files and writes the other can beat moving their bytes.
# The commands take turns, one whole process after another, for several rounds; each keeps its
# fastest round. Then the peak memory of quevencode for a small and a large file.
#
# Usage: bench/quevencode_vs_base64.sh [BIN_DIR] [SIZE_MIB] [LARGE_MIB] [ROUNDS]
#   BIN_DIR    folder holding the built quevencode (default build/release/bin)
#   SIZE_MIB   size of the file for the speed comparison (default 256)
#   LARGE_MIB  size of the large file for the memory comparison (default 1024; 0 skips it)
#   ROUNDS     rounds of turns for the speed comparison (default 5)
# Ratios are quevencode / other: below 1.0 means quevencode is faster.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build/release/bin}" && pwd)
size_mib=${2:-256}
large_mib=${3:-1024}
rounds=${4:-5}
q="$bin/quevencode"
[ -x "$q" ] || { echo "no quevencode in $bin (run ./build.sh release)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# `cat` copies with copy_file_range where the system offers it, so the floor is the kernel's
# own copy between page caches, without a pass through user space. Beside it, `dd bs=1M` copies
# the encoded stream with read and write, as any program that transforms the bytes must move
# them: what that costs above the floor is no program's own work.
# The commands, by name. Each writes into out/, which is emptied before every turn, so that no
# command overwrites a file that an earlier one left in the page cache.
names=(q_enc b_enc cat_in q_dec b_dec cat_enc dd_enc)
declare -A label command
label[q_enc]="quevencode data.bin"
command[q_enc]='"$0" data.bin >out/data.q'
label[b_enc]="base64 -w 76 data.bin"
command[b_enc]='base64 -w 76 data.bin >out/data.b64'
label[cat_in]="cat data.bin (floor)"
command[cat_in]='cat data.bin >out/copy'
label[q_dec]="quevencode -d data.q"
command[q_dec]='cd out && "$0" -d ../data.q'
label[b_dec]="base64 -d data.b64"
command[b_dec]='base64 -d data.b64 >out/data.bin'
label[cat_enc]="cat data.q (floor)"
command[cat_enc]='cat data.q >out/copy'
label[dd_enc]="dd bs=1M data.q (read+write)"
command[dd_enc]='dd if=data.q of=out/copy bs=1M status=none'

# The fastest wall time of each command, with the CPU time (user + system) and peak resident
# memory of that turn.
declare -A wall cpu rss

# turn NAME: runs the command once and keeps its figures when they are its best so far.
turn() {
  local name=$1 w u s m
  rm -rf out && mkdir out
  # Dirty pages of the turn before would be written back during this one.
  sync
  # The wall time to the millisecond from the clock (time's own %e counts hundredths only).
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f '%U %S %M' -o timing sh -c "${command[$name]}" "$q"
  end=$(date +%s%N)
  read -r u s m <timing
  w=$(awk -v ns="$((end - start))" 'BEGIN { printf "%.3f", ns / 1e9 }')
  if [ -z "${wall[$name]:-}" ] || awk -v a="$w" -v b="${wall[$name]}" 'BEGIN { exit !(a < b) }'; then
    wall[$name]=$w
    cpu[$name]=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }')
    rss[$name]=$m
  fi
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

echo "random file of $size_mib MiB, best of $rounds rounds"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >data.bin
"$q" data.bin >data.q
base64 -w 76 data.bin >data.b64
for ((r = 0; r < rounds; ++r)); do
  for name in "${names[@]}"; do
    turn "$name"
    # The decoders must rebuild the file exactly.
    case $name in q_dec | b_dec) cmp data.bin out/data.bin ;; esac
  done
done
for name in "${names[@]}"; do
  printf '%-28s %7ss wall %7ss cpu %8s KiB peak\n' "${label[$name]}" "${wall[$name]}" \
    "${cpu[$name]}" "${rss[$name]}"
done
echo "encoded stream: $(stat -c %s data.q) bytes, $(ratio "$(stat -c %s data.q)" "$(stat -c %s data.bin)") times the file"

echo
echo "wall-time ratios (cpu in brackets)"
show() {
  printf '  %-44s %5s (%s)\n' "$1" "$(ratio "${wall[$2]}" "${wall[$3]}")" \
    "$(ratio "${cpu[$2]}" "${cpu[$3]}")"
}
show "encode, quevencode / base64 -w 76" q_enc b_enc
show "encode, quevencode / cat of the file" q_enc cat_in
show "encode, quevencode / cat of its output" q_enc cat_enc
show "decode, quevencode -d / base64 -d" q_dec b_dec
show "decode, quevencode -d / cat of its input" q_dec cat_enc
show "decode, quevencode -d / cat of its output" q_dec cat_in
show "read+write of the stream, dd / cat" dd_enc cat_enc
rm -rf data.bin data.q data.b64 out

[ "$large_mib" -gt 0 ] || exit 0
echo
echo "peak memory of quevencode, 16 MiB against $large_mib MiB"
for mib in 16 "$large_mib"; do
  head -c "$((mib * 1024 * 1024))" /dev/urandom >data.bin
  rm -rf out && mkdir out
  /usr/bin/time -f '%M' -o enc "$q" data.bin >data.q
  (cd out && /usr/bin/time -f '%M' -o ../dec "$q" -d ../data.q)
  cmp data.bin out/data.bin
  printf '%6s MiB: encode %6s KiB, decode %6s KiB\n' "$mib" "$(cat enc)" "$(cat dec)"
  eval "enc_$mib=$(cat enc) dec_$mib=$(cat dec)"
  rm -f data.bin data.q out/data.bin
done
eval "enc_large=\$enc_$large_mib dec_large=\$dec_$large_mib"
echo "growth from 16 MiB to $large_mib MiB: encode $((enc_large - enc_16)) KiB, decode $((dec_large - dec_16)) KiB (target: under 1024 KiB)"
