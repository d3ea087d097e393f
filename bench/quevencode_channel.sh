#!/usr/bin/env bash
# quevencode's two ends with flow control against ZMODEM (lrzsz's sz/rz) and C-Kermit, side by
# side in one run, each sending one file over a pseudo-terminal pair in raw mode made by socat,
# the kind of line a remote shell or a serial port gives:
#   clean    one pair, sender on one side, receiver on the other;
#   delay    two pairs with the tests' line relay between them, delivering every line (for the
#            binary protocols: every piece the relay reads) D ms after it was read, lines in
#            flight not waiting for each other: a link with a round trip of 2 D ms;
#   damaged  two pairs with the relay flipping one byte in a fraction of the lines going to the
#            receiver (for quevencode: block and body lines; headers pass unchanged).
# `head -c` reading what `cat` writes over the same line is the floor: no transfer over it can
# beat moving the bytes once. quevencode runs once per window and block size asked for.
#
# Usage: bench/quevencode_channel.sh [options]
#   -B DIR      folder holding the built quevencode (default build/release/bin)
#   -m MIB      size of the file (default 32)
#   -w LIST     windows for quevencode, comma-separated (default 1)
#   -b LIST     block sizes for quevencode, comma-separated (default 4096)
#   -d MS       the relay's delay (default 20)
#   -r RATE     the fraction of lines damaged (default 0.01)
#   -t SECONDS  time limit of one transfer; a transfer cut there shows as "did not finish"
#               (default 300)
#   -T SECONDS  quevencode's reply deadline on both ends (default: the program's own)
#   -s LIST     scenarios to run, of clean,delay,damaged (default all three)
#   -k LIST     tools to run, of zmodem,kermit,quevencode,floor (default all four)
# Throughput is the file's size over the sender's wall time, from its start to its exit (MB is
# 10^6 bytes); ratios are quevencode's throughput over the other tool's: above 1.0 means
# quevencode is faster. Missing tools (socat, lrzsz, ckermit) are installed from Debian's
# archive on the first run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build/release/bin
mib=32 windows=1 blocks=4096 delay=20 rate=0.01 limit=300 scenarios=clean,delay,damaged
kinds=zmodem,kermit,quevencode,floor deadline=()
while getopts B:m:w:b:d:r:t:T:s:k: option; do
  case $option in
    B) bin=$(cd "$OPTARG" && pwd) ;;
    m) mib=$OPTARG ;;
    w) windows=$OPTARG ;;
    b) blocks=$OPTARG ;;
    d) delay=$OPTARG ;;
    r) rate=$OPTARG ;;
    t) limit=$OPTARG ;;
    T) deadline=(-T "$OPTARG") ;;
    s) scenarios=$OPTARG ;;
    k) kinds=$OPTARG ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d' >&2; exit 2 ;;
  esac
done
q="$bin/quevencode"
[ -x "$q" ] || { echo "no quevencode in $bin (run ./build.sh release)" >&2; exit 2; }
# The project's own build must hold the sources as they are: figures of an older program say
# nothing of this one.
if [ "$bin" = "$root/build/release/bin" ] &&
  [ -n "$(find "$root/quevencode" "$root/common" \( -name '*.cc' -o -name '*.h' \) -newer "$q" -print -quit)" ]; then
  echo "quevencode in $bin is older than its sources (run ./build.sh release)" >&2
  exit 2
fi

missing=()
command -v socat >/dev/null || missing+=(socat)
command -v sz >/dev/null || missing+=(lrzsz)
command -v kermit >/dev/null || missing+=(ckermit)
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}" >/dev/null
fi

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
c++ -std=c++20 -O2 -o line_relay "$root/tests/tools/line_relay.cc"
head -c $((mib << 20)) /dev/urandom >data.bin
size=$(stat -c %s data.bin)

# pair NAME: a pseudo-terminal pair in raw mode, NAME.a and NAME.b. A pair never ends by itself;
# hang_up ends them all, as the end of a remote shell's session does.
pair() {
  socat pty,rawer,link="$work/$1.a" pty,rawer,link="$work/$1.b" 2>/dev/null &
  pids+=($!)
  local tries=0
  until [ -e "$1.a" ] && [ -e "$1.b" ]; do
    tries=$((tries + 1))
    [ "$tries" -lt 100 ] || { echo "socat made no pair" >&2; exit 1; }
    sleep 0.1
  done
}

hang_up() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
  rm -f ./*.a ./*.b
}

# line SCENARIO BINARY: lays the line of a scenario and sets `near` (the sender's side) and `far`
# (the receiver's side); BINARY is "--pieces" for a peer whose frames need not end in a line end.
line() {
  case $1 in
    clean)
      pair z
      near=$work/z.a far=$work/z.b
      ;;
    delay | damaged)
      pair s
      pair r
      local how="--delay=$delay"
      [ "$1" = delay ] || how="--seed=1 --flip=$rate,0"
      # shellcheck disable=SC2086
      ./line_relay --deadline=$((limit + 10)) $how $2 s.b r.a r.a s.b 2>relay.err &
      pids+=($!)
      near=$work/s.a far=$work/r.b
      ;;
  esac
}

# timed_send COMMAND...: runs the sender within the time limit and prints its wall time in
# seconds and its exit status. The caller points its standard output at the line, so the figures
# go to descriptor 3.
timed_send() {
  local start end status=0
  start=$(date +%s%N)
  timeout "$limit" "$@" 2>>send.err || status=$?
  end=$(date +%s%N)
  echo "$(((end - start) / 1000000)) $status" | awk '{ printf "%.3f %d", $1 / 1000, $2 }' >&3
}

# run_tool TOOL SCENARIO: one transfer; prints the seconds it took, "cut" when it reached the
# time limit, or "failed SECONDS" when the sender failed or the file did not arrive whole.
run_tool() {
  local tool=$1 scenario=$2 seconds="" binary=--pieces
  rm -rf recv send.err recv.err && mkdir recv
  case $tool in q*) binary="" ;; esac
  line "$scenario" "$binary"
  case $tool in
    q:*)
      local w=${tool#q:} b window=()
      b=${w#*:} w=${w%%:*}
      # A window of 1 is the dialogue without the option.
      [ "$w" = 1 ] || window=(-w "$w")
      (cd recv && exec timeout "$limit" "$q" -d --reply "${deadline[@]}" <"$far" >"$far" 2>../recv.err) &
      seconds=$(timed_send "$q" -f "${deadline[@]}" "${window[@]}" -b "$b" data.bin <"$near" 3>&1 >"$near")
      ;;
    zmodem)
      (cd recv && exec timeout "$limit" rz -b -y <"$far" >"$far" 2>/dev/null) &
      seconds=$(timed_send sz -b data.bin <"$near" 3>&1 >"$near")
      ;;
    kermit)
      kermit_script "$far" "receive" >recv.ksc
      kermit_script "$near" "send $work/data.bin" >send.ksc
      (cd recv && exec timeout "$limit" kermit ../recv.ksc -Y -q -B </dev/null >/dev/null 2>&1) &
      seconds=$(timed_send kermit send.ksc -Y -q -B </dev/null 3>&1 >/dev/null)
      ;;
    floor)
      # Here the reader's end is the transfer's end: cat is done once the line holds its bytes.
      timeout "$limit" cat data.bin >"$near" &
      seconds=$(timed_send head -c "$size" <"$far" 3>&1 >recv/data.bin)
      ;;
  esac
  local receiver=$!
  # The receiver has all it will get once the sender has ended; the hang-up ends it.
  hang_up
  wait "$receiver" 2>/dev/null || true
  local status=${seconds#* }
  seconds=${seconds% *}
  if [ "$status" = 124 ]; then
    echo cut
  elif [ "$status" = 0 ] && cmp -s data.bin recv/data.bin; then
    echo "$seconds"
  else
    # What the ends said last, so that a failure shows its cause.
    echo "failed $seconds $(tail -n 1 send.err | tr -d '\r') $(tail -n 1 recv.err 2>/dev/null | tr -d '\r')"
  fi
}

# kermit_script LINE ACTION: C-Kermit's commands for one side: the line, no carrier or flow
# control (a pseudo-terminal has neither), binary files, and the action, with its status as
# Kermit's own. On a clean or delaying line it streams with long packets (a reliable link); on a
# damaging one, where streaming gives up at the first error, it uses sliding windows of 32
# shorter packets, each checked and sent again when damaged.
kermit_script() {
  printf '%s\n' "set line $1" "set carrier-watch off" "set flow none" "set file type binary" \
    "set file collision overwrite"
  if [ "$scenario" = damaged ]; then
    printf '%s\n' "set streaming off" "set reliable off" "set window 32" \
      "set receive packet-length 1024" "set send packet-length 1024"
  else
    printf '%s\n' "set streaming on" "set reliable on" "set receive packet-length 9024" \
      "set send packet-length 9024"
  fi
  printf '%s\n' "$2" 'exit \v(status)'
}

mbps() { awk -v s="$size" -v t="$1" 'BEGIN { printf "%.2f", s / t / 1e6 }'; }
# A ratio needs the other tool's time; "cut" and "failed" runs have none.
ratio() {
  case $1 in "" | cut | failed*) echo - ;; *) awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }' ;; esac
}

echo "one file of $mib MiB over a pseudo-terminal pair; delay $delay ms, damage rate $rate"
printf '%-8s %-28s %9s %9s %10s %10s\n' scenario tool seconds MB/s vs-zmodem vs-kermit
IFS=, read -ra scenario_list <<<"$scenarios"
IFS=, read -ra window_list <<<"$windows"
IFS=, read -ra block_list <<<"$blocks"
for scenario in "${scenario_list[@]}"; do
  tools=()
  for kind in zmodem kermit; do [[ ",$kinds," != *",$kind,"* ]] || tools+=("$kind"); done
  if [[ ",$kinds," == *",quevencode,"* ]]; then
    for w in "${window_list[@]}"; do
      for b in "${block_list[@]}"; do tools+=("q:$w:$b"); done
    done
  fi
  [ "$scenario" = damaged ] || [[ ",$kinds," != *",floor,"* ]] || tools+=(floor)
  declare -A took=()
  for tool in "${tools[@]}"; do took[$tool]=$(run_tool "$tool" "$scenario"); done
  for tool in "${tools[@]}"; do
    case $tool in
      q:*) name="quevencode -w ${tool#q:}"; name="${name/:/ -b }" ;;
      zmodem) name="sz/rz" ;;
      kermit) name="C-Kermit (streaming)"; [ "$scenario" != damaged ] || name="C-Kermit (windows of 32)" ;;
      floor) name="cat | head -c (floor)" ;;
    esac
    t=${took[$tool]}
    case $t in
      cut) printf '%-8s %-28s %s\n' "$scenario" "$name" "did not finish within $limit s"; continue ;;
      failed*)
        t=${t#failed }
        printf '%-8s %-28s %s\n' "$scenario" "$name" "failed after ${t%% *} s: ${t#* }"
        continue
        ;;
    esac
    vz=$(ratio "${took[zmodem]:-}" "$t") vk=$(ratio "${took[kermit]:-}" "$t")
    printf '%-8s %-28s %9s %9s %10s %10s\n' "$scenario" "$name" "$t" "$(mbps "$t")" "$vz" "$vk"
  done
  unset took
done
