#!/usr/bin/env bash
# quevencode against coreutils base64, side by side in one run:
#   encode a random file with `quevencode` and with `base64 -w 76`,
#   decode the results with `quevencode -d` and with `base64 -d`,
# best of three runs each, then the peak memory of quevencode for a small and a large file.
#
# Usage: bench/quevencode_vs_base64.sh [BIN_DIR] [SIZE_MIB] [LARGE_MIB]
#   BIN_DIR    folder holding the built quevencode (default build/release/bin)
#   SIZE_MIB   size of the file for the speed comparison (default 256)
#   LARGE_MIB  size of the large file for the memory comparison (default 1024; 0 skips it)
# Ratios are quevencode / base64: below 1.0 means quevencode is faster.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${1:-$root/build/release/bin}" && pwd)
size_mib=${2:-256}
large_mib=${3:-1024}
q="$bin/quevencode"
[ -x "$q" ] || { echo "no quevencode in $bin (run ./build.sh release)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# run LABEL COMMAND...: runs the command three times and keeps the fastest wall time, with its
# CPU time (user + system) and peak resident memory, in the variables wall, cpu and rss_kib.
run() {
  local label=$1
  shift
  wall= cpu= rss_kib=
  for _ in 1 2 3; do
    rm -rf out && mkdir out
    /usr/bin/time -f '%e %U %S %M' -o timing "$@"
    read -r w u s m <timing
    if [ -z "$wall" ] || awk -v a="$w" -v b="$wall" 'BEGIN { exit !(a < b) }'; then
      wall=$w
      cpu=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%.2f", u + s }')
      rss_kib=$m
    fi
  done
  printf '%-34s %7ss wall %7ss cpu %8s KiB peak\n' "$label" "$wall" "$cpu" "$rss_kib"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

echo "random file of $size_mib MiB"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >data.bin

run "quevencode data.bin" sh -c '"$0" data.bin >data.q' "$q"
q_enc_wall=$wall q_enc_cpu=$cpu
run "base64 -w 76 data.bin" sh -c 'base64 -w 76 data.bin >data.b64'
b_enc_wall=$wall b_enc_cpu=$cpu
run "quevencode -d data.q" sh -c 'cd out && "$0" -d ../data.q' "$q"
q_dec_wall=$wall q_dec_cpu=$cpu
cmp data.bin out/data.bin
run "base64 -d data.b64" sh -c 'base64 -d data.b64 >out/data.bin'
b_dec_wall=$wall b_dec_cpu=$cpu
cmp data.bin out/data.bin

echo
echo "encode ratio quevencode/base64: wall $(ratio "$q_enc_wall" "$b_enc_wall"), cpu $(ratio "$q_enc_cpu" "$b_enc_cpu")"
echo "decode ratio quevencode/base64: wall $(ratio "$q_dec_wall" "$b_dec_wall"), cpu $(ratio "$q_dec_cpu" "$b_dec_cpu")"
rm -f data.bin data.q data.b64 out/data.bin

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
