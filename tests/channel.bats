#!/usr/bin/env bats
# Transfers end to end: `quevencode -f` and `quevencode -d --reply` talk through a channel that
# damages lines, the test's own relay (tests/tools/line_relay.cc), wired with a pair of FIFOs or
# with pseudo-terminal pairs in raw mode made by socat. Every process runs under `timeout` and
# the relay has a deadline of its own, so a transfer that stalls fails the test instead of
# hanging it.

bats_require_minimum_version 1.5.0
load as_nobody

setup() {
  cd "$BATS_TEST_TMPDIR"
  q="$QUEV_BIN/quevencode"
  relay="$QUEV_TOOLS/line_relay"
  mkdir send recv
  # The receiving end, run in recv/ (a test may put a user's own script here).
  receiver=("$q" -d --reply -T 1)
  # Background jobs of a script ignore INT and QUIT; the programs get the default actions back.
  sig=(env --default-signal=INT,TERM,HUP,PIPE)
  socat_pids=()
}

teardown() {
  local pid
  for pid in "${socat_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "${programs:-}" ]; then rm -rf "$(dirname "$programs")"; fi
}

# Seconds any one process of a transfer may take before the test calls it hung.
limit=90

# pty_pair NAME: a pair of pseudo-terminals in raw mode, NAME.a and NAME.b, joined by socat:
# what is written to one is read from the other. Waits (at most 10 s) for both links. Like a
# serial line, the pair never ends by itself: hang_up NAME ends it, and each side then reads its
# end.
pty_pair() {
  "${sig[@]}" timeout $((limit + 30)) socat pty,rawer,link="$1.a" pty,rawer,link="$1.b" \
    2>"$1.socat" &
  eval "socat_$1=$!"
  socat_pids+=($!)
  local tries=0
  until [ -e "$1.a" ] && [ -e "$1.b" ]; do
    tries=$((tries + 1))
    [ "$tries" -lt 100 ] || { echo "socat made no pair: $(cat "$1.socat")"; return 1; }
    sleep 0.1
  done
}

hang_up() {
  local pid
  eval "pid=\$socat_$1"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# transfer WIRING "RELAY OPTIONS" "ENCODER OPTIONS" "RECEIVER OPTIONS" FILE...: sends the files
# (names in send/) with `quevencode -f -T 1` through the relay to the receiver in recv/. WIRING is fifo (encoder and
# receiver on FIFOs, the relay between them) or pty (each end on its own pseudo-terminal pair,
# the relay between the two pairs; once the encoder has ended, both lines are hung up, as a
# remote shell's terminal is when its session ends). Leaves each end's status in enc_status and
# dec_status, its standard error in enc.err and dec.err, and the relay's summary in relay.err.
transfer() {
  local wiring=$1 relay_options=$2 encoder_options=$3 receiver_options=$4
  shift 4
  local enc_out enc_in dec_in dec_out
  if [ "$wiring" = fifo ]; then
    mkfifo enc.out enc.in dec.in dec.out
    enc_out=enc.out enc_in=enc.in dec_in=dec.in dec_out=dec.out
    relay_paths=(enc.out dec.in dec.out enc.in)
  else
    pty_pair enc
    pty_pair dec
    enc_out=enc.a enc_in=enc.a dec_in=dec.b dec_out=dec.b
    relay_paths=(enc.b dec.a dec.a enc.b)
  fi
  # shellcheck disable=SC2086
  "${sig[@]}" "$relay" --deadline=$limit $relay_options "${relay_paths[@]}" 2>relay.err &
  local relay_pid=$!
  # shellcheck disable=SC2086
  (cd send && exec "${sig[@]}" timeout $limit "$q" -f -T 1 $encoder_options "$@" \
    >"../$enc_out" <"../$enc_in" 2>../enc.err) &
  local enc_pid=$!
  # shellcheck disable=SC2086
  (cd recv && exec "${sig[@]}" timeout $limit "${receiver[@]}" $receiver_options \
    <"../$dec_in" >"../$dec_out" 2>../dec.err) &
  local dec_pid=$!
  enc_status=0 dec_status=0 relay_status=0
  wait "$enc_pid" || enc_status=$?
  if [ "$wiring" = pty ]; then hang_up enc; fi
  wait "$relay_pid" || relay_status=$?
  if [ "$wiring" = pty ]; then hang_up dec; fi
  wait "$dec_pid" || dec_status=$?
  echo "encoder $enc_status: $(cat enc.err)"
  echo "receiver $dec_status: $(cat dec.err)"
  echo "relay $relay_status: $(cat relay.err)"
  # Neither end was stopped by its time limit, nor the relay by its deadline.
  [ "$enc_status" -ne 124 ] && [ "$dec_status" -ne 124 ] && [ "$relay_status" -eq 0 ]
}

# The files every transfer carries: empty, every byte value, 5 MB of random bytes, and a name
# with blanks.
make_files() {
  : >send/empty
  for i in $(seq 0 255); do printf "\\$(printf %03o "$i")"; done >send/bytes.bin
  head -c 5000000 /dev/urandom >send/five.bin
  head -c 70001 /dev/urandom >"send/a name with  blanks.dat"
  files=(empty bytes.bin five.bin "a name with  blanks.dat")
}

# Every file sent arrived byte for byte, and nothing else was left in recv/.
arrived_whole() {
  local f
  for f in "${files[@]}"; do cmp "send/$f" "recv/$f"; done
  [ "$(ls -A recv | wc -l)" -eq "${#files[@]}" ]
}

# The relay's summary shows that it damaged lines on the way (and is not a plain pipe).
relay_damaged() {
  [[ "$(cat relay.err)" =~ ([1-9][0-9]*)\ flipped,\ ([1-9][0-9]*)\ dropped,\ ([1-9][0-9]*)\ duplicated ]]
}

# relay_lines "A to B"|"B to A": the lines the relay read in that direction, dropped ones too.
relay_lines() {
  sed -n "s/.*$1 \([0-9]*\) lines.*/\1/p" relay.err
}

# through_relay "RELAY OPTIONS" STREAM OUT: passes a file through the relay from A to B, with
# nothing coming back; the relay's summary goes to relay.err.
through_relay() {
  rm -f a.out b.in b.out a.in
  mkfifo a.out b.in b.out a.in
  # shellcheck disable=SC2086
  "${sig[@]}" "$relay" --deadline=$limit $1 a.out b.in b.out a.in 2>relay.err &
  local relay_pid=$!
  timeout $limit cat "$2" >a.out &
  timeout $limit cat b.in >"$3" &
  : >b.out
  timeout $limit cat a.in >/dev/null
  wait "$relay_pid"
  wait
}

@test "the relay: header lines pass unchanged, the rest is damaged at its rate; at rate 0 nothing changes" {
  head -c 20000 /dev/urandom >send/data.bin
  (cd send && "$q" -b 1000 data.bin) >stream.q
  through_relay "--seed=5 --delay=5" stream.q same.q
  cmp stream.q same.q
  through_relay "--seed=5 --flip=1" stream.q flipped.q
  [ "$(wc -l <flipped.q)" -eq "$(wc -l <stream.q)" ]
  paste -d '\n' stream.q flipped.q | while IFS= read -r sent && IFS= read -r got; do
    case $sent in
      '#QUEVENCODER'* | '#FILENAME'* | '#SIZE'* | '#ENCODE'* | '#MODE'*) [ "$sent" = "$got" ] ;;
      *) [ "$sent" != "$got" ] && [ "${#sent}" -eq "${#got}" ] ;;
    esac
  done
  through_relay "--seed=5 --drop=1" stream.q dropped.q
  [ "$(grep -c '^#' dropped.q)" -eq 5 ] && [ "$(wc -l <dropped.q)" -eq 5 ]
  through_relay "--seed=5 --dup=1" stream.q doubled.q
  [ "$(wc -l <doubled.q)" -eq $((2 * $(wc -l <stream.q) - 5)) ]
}

@test "files arrive whole through a damaging relay: FIFOs and pseudo-terminals, one block or a window" {
  make_files
  # A dropped line costs a wait of the receiver's deadline (no later line shows the loss while
  # one block is in flight), so drops are rarer than the other damage. The last row flips many
  # lines of small blocks, with many blocks in flight: a block line whose number lost a bit to
  # the relay names another block of the window, whose bytes still match their CRC.
  while IFS='|' read -r wiring relay_options encoder_options; do
    echo "== $wiring, relay $relay_options, encoder $encoder_options"
    rm -rf recv enc.* dec.* relay.err && mkdir recv
    transfer "$wiring" "$relay_options" "$encoder_options" "" "${files[@]}"
    [ "$enc_status" -eq 0 ] && [ "$dec_status" -eq 0 ]
    arrived_whole
    relay_damaged
  done <<'CASES'
fifo|--seed=1 --flip=0.002 --drop=0.0001 --dup=0.001|
pty|--seed=2 --flip=0.002 --drop=0.0001 --dup=0.001|
fifo|--seed=3 --flip=0.005 --drop=0.001 --dup=0.005 --delay=20|-w 16
pty|--seed=4 --flip=0.005 --drop=0.001 --dup=0.005 --delay=20|-w 16
fifo|--seed=5 --flip=0.03 --drop=0.00002 --dup=0.0005|-w 16 -b 512
CASES
}

@test "an untouched channel: files arrive whole, both ends exit 0 and write nothing on standard error" {
  make_files
  while IFS='|' read -r wiring encoder_options; do
    echo "== $wiring, encoder $encoder_options"
    rm -rf recv enc.* dec.* relay.err && mkdir recv
    transfer "$wiring" "" "$encoder_options" "" "${files[@]}"
    [ "$enc_status" -eq 0 ] && [ "$dec_status" -eq 0 ]
    [ ! -s enc.err ] && [ ! -s dec.err ]
    arrived_whole
  done <<'CASES'
fifo|
pty|
fifo|-w 16
pty|-w 16
CASES
}

@test "a channel where nothing gets through: both ends give up within their try limits, status 1" {
  # One block of 3000 bytes: a block line and 52 body lines after the 5 header lines. The
  # encoder sends a block at most 40 times; the receiver asks for one at most 16 times, then
  # gives the file up ("abort").
  head -c 3000 /dev/urandom >send/lost.bin
  while IFS='|' read -r wiring relay_options encoder_options enc_error dec_error; do
    echo "== $wiring, relay $relay_options, encoder $encoder_options"
    rm -rf recv enc.* dec.* relay.err && mkdir recv
    transfer "$wiring" "$relay_options" "$encoder_options" "" lost.bin
    [ "$enc_status" -eq 1 ] && [ "$dec_status" -eq 1 ]
    grep -q "^#ERROR $enc_error" enc.err
    grep -q "^#ERROR $dec_error" dec.err
    [ ! -e recv/lost.bin ]
    # Both ends tried, and neither beyond its limit.
    local sent answered
    sent=$(relay_lines "A to B") answered=$(relay_lines "B to A")
    [ "$sent" -ge $((5 + 2 * 53)) ] && [ "$sent" -le $((5 + 40 * 53)) ]
    [ "$answered" -ge 1 ] && [ "$answered" -le 40 ]
  done <<'CASES'
fifo|--flip=1||211 The reader gave the file up|104 Corrupted block (1)
pty|--flip=1||211 The reader gave the file up|104 Corrupted block (1)
fifo|--drop=1||209 The replies ended|118 No block came in time (1)
pty|--drop=1|-w 16|210 Block not acknowledged (1)|118 No block came in time (1)
fifo|--flip=1|-w 16|211 The reader gave the file up|104 Corrupted block (1)
CASES
}

@test "every reply lost: the receiver has the file whole, the encoder gives up with status 1" {
  head -c 3000 /dev/urandom >send/kept.bin
  for wiring in fifo pty; do
    rm -rf recv enc.* dec.* relay.err && mkdir recv
    transfer "$wiring" "--drop=0,1" "" "" kept.bin
    [ "$enc_status" -eq 1 ] && [ "$dec_status" -eq 0 ]
    grep -q '^#ERROR 210 Block not acknowledged (1)$' enc.err
    [ ! -s dec.err ]
    cmp send/kept.bin recv/kept.bin
    # Every copy of the block was answered again, and the encoder stopped at its limit.
    [ "$(relay_lines "A to B")" -eq $((5 + 40 * 53)) ]
    [ "$(relay_lines "B to A")" -eq 40 ]
  done
}

@test "a file that cannot be created is given up and the next one arrives; both ends end with status 1" {
  printf 'first' >send/a.txt
  printf 'second' >send/b.txt
  printf 'third' >send/c.txt
  mkdir recv/b.txt
  transfer fifo "" "" "" a.txt b.txt c.txt
  [ "$enc_status" -eq 1 ] && [ "$dec_status" -eq 1 ]
  grep -q '^#ERROR 106 ' dec.err
  cmp send/a.txt recv/a.txt
  cmp send/c.txt recv/c.txt
  [ -d recv/b.txt ] && [ -z "$(ls -A recv/b.txt)" ]
}

@test "a receiver that may not write in its folder gives every file up, as an ordinary user" {
  printf 'first' >send/a.txt
  printf 'second' >send/b.txt
  chmod 0755 recv
  programs=$(reachable_programs)
  # as_nobody's own command, spelled out: `timeout` runs programs, not shell functions.
  receiver=(setpriv --reuid=nobody --regid=nogroup --clear-groups "$programs/quevencode" -d
    --reply -T 1)
  transfer fifo "" "" "" a.txt b.txt
  [ "$enc_status" -eq 1 ] && [ "$dec_status" -eq 1 ]
  [ "$(grep -c '^#ERROR 106 ' dec.err)" -eq 2 ]
  [ -z "$(ls -A recv)" ]
}

# reply_in_order: a user's own receiver for the dialogue, as a few lines of shell: it keeps the
# stream in ../stream.q and answers a plain "ok" to each block once its body lines (counted from
# the block length, at the default line length) are in.
reply_in_order() {
  local line keyword length body
  while IFS= read -r line; do
    printf '%s\n' "$line" >&3
    read -r keyword _ length _ <<<"$line"
    [ "$keyword" = "#BLOCK" ] || continue
    body=$((((length + 2) / 3 * 4 + 76) / 77))
    while [ "$body" -gt 0 ] && IFS= read -r line; do
      printf '%s\n' "$line" >&3
      body=$((body - 1))
    done
    echo ok
  done 3>../stream.q
}

@test "a window driven by a plain in-order replier through a delaying channel: the stream decodes whole" {
  : >send/empty
  head -c 300000 /dev/urandom >send/random.bin
  head -c 4097 /dev/urandom >"send/two blocks.dat"
  files=(empty random.bin "two blocks.dat")
  receiver=(bash -c "$(declare -f reply_in_order); reply_in_order")
  transfer fifo "--delay=20" "-w 16" "" "${files[@]}"
  [ "$enc_status" -eq 0 ] && [ "$dec_status" -eq 0 ]
  [ ! -s enc.err ]
  # Each block was sent once and answered once.
  [ "$(grep -c '^#BLOCK ' stream.q)" -eq 76 ]
  (cd recv && "$q" -d ../stream.q)
  arrived_whole
}
