#!/usr/bin/env bats
# Black-box tests of quevencode: the built program, run as a user would.

bats_require_minimum_version 1.5.0

setup() {
  cd "$BATS_TEST_TMPDIR"
  q="$QUEV_BIN/quevencode"
}

@test "without arguments: the banner on standard error, status 0" {
  "$QUEV_BIN/quevencode" >out 2>banner
  [ ! -s out ]
  printf '\nQuevEncode 1.0\nCopyright (C) 2026 The Quev Tools authors\n\nUsage: quevencode -b[SIZE] -l[LINE_LEN] -df INPUT ...\n\n b -> block size (bytes)\n d -> decode the file(s)\n f -> flow control\n l -> line length for encoding\n\n' >expected
  cmp banner expected
}

@test "option errors: one error line, nothing encoded, status 1" {
  printf 'hello' >x
  while IFS='|' read -r args error; do
    # shellcheck disable=SC2086
    run --separate-stderr "$q" $args
    echo "args: $args -> $status, $stderr"
    [ "$status" -eq 1 ]
    [ -z "$output" ]
    [[ "$stderr" == *"$error"* ]]
  done <<'CASES'
-b 2 x|#ERROR 300 Invalid block size. It must be greater than 2
-b abc x|#ERROR 300 Invalid block size. It must be greater than 2
-b 4294967296 x|#ERROR 300 Invalid block size. It must be greater than 2
-l 0 x|#ERROR 301 Invalid line length
-l -3 x|#ERROR 301 Invalid line length
-b 2 -l 0 x|#ERROR 300 Invalid block size. It must be greater than 2
-d -l 0 x|#ERROR 301 Invalid line length
CASES
}

@test "unknown option and missing value: getopt's message, then 302 and an empty line" {
  printf 'hello' >x
  "$q" x -b 2>err >out && false || status=$?
  [ "$status" -eq 1 ]
  [ ! -s out ]
  [ "$(tail -n 2 err)" = "#ERROR 302 Unknown option b" ]
  [ "$(tail -c 2 err | od -An -c | tr -d ' ')" = '\n\n' ]
  [ "$(wc -l <err)" -eq 3 ]
  run --separate-stderr "$q" -x x
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"#ERROR 302 Unknown option x"* ]]
}

@test "hello: the six-line stream" {
  printf 'hello' >hello.txt
  run --separate-stderr "$q" hello.txt
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  printf '#QUEVENCODER 1.0\n#FILENAME hello.txt\n#SIZE 5\n#ENCODE BASE64\n#BLOCK 1 5 907060870\naGVsbG8=\n' >expected
  "$q" hello.txt | cmp - expected
}

@test "an operand that cannot be opened: 110, the next operand follows, status 1" {
  printf 'hello' >hello.txt
  run --separate-stderr "$q" missing hello.txt
  [ "$status" -eq 1 ]
  [ "$stderr" = "#ERROR 110 File not found" ]
  [ "${lines[1]}" = "#FILENAME hello.txt" ]
  [ "${#lines[@]}" -eq 6 ]
}

@test "options after operands: 'file -f' encodes with flow control" {
  printf 'hello' >hello.txt
  run --separate-stderr bash -c 'printf "ok\n" | "$0" hello.txt -f' "$q"
  [ "$status" -eq 0 ]
  [ "${lines[5]}" = "aGVsbG8=" ]
  # Without a reply the file is given up.
  run --separate-stderr bash -c '"$0" hello.txt -f </dev/null' "$q"
  [ "$status" -eq 1 ]
}

@test "standard output on a full device: 201 or 202 and status 1" {
  head -c 100000 /dev/urandom >big
  printf '' >empty
  for f in big empty; do
    run --separate-stderr bash -c '"$0" "$1" >/dev/full' "$q" "$f"
    echo "$f: $status $stderr"
    [ "$status" -eq 1 ]
    [[ "$stderr" == *"#ERROR 201 Unable to write the block data"* ||
       "$stderr" == *"#ERROR 202 Unable to write the block header"* ]]
  done
}

@test "encode then decode, from a file and from standard input" {
  head -c 70000 /dev/urandom >"my data.bin"
  "$q" -b 1000 -l 64 "my data.bin" >stream
  mkdir a b
  (cd a && "$q" -d ../stream)
  cmp "my data.bin" "a/my data.bin"
  (cd b && "$q" -d <../stream)
  cmp "my data.bin" "b/my data.bin"
}

@test "-d decodes its first operand alone" {
  printf 'one' >one
  printf 'two' >two
  "$q" one >s1
  "$q" two >s2
  mkdir out && cd out
  run --separate-stderr "$q" -d ../s1 ../s2
  [ "$status" -eq 0 ]
  [ "$(ls)" = "one" ]
}

@test "decoding errors: the line on standard error, status 1, earlier blocks kept" {
  printf 'abcdef' >f
  "$q" -b 3 f | sed '$s/ZGVm/ZGVn/' >bad
  mkdir out && cd out
  run --separate-stderr "$q" -d ../bad
  [ "$status" -eq 1 ]
  [ -z "$output" ]
  [ "$stderr" = "#ERROR 104 Corrupted block (2)" ]
  [ "$(cat f)" = "abc" ]
  run --separate-stderr "$q" -d ../missing
  [ "$status" -eq 1 ]
  [ "$stderr" = "#ERROR 110 File not found" ]
}

@test "a block the file-size limit refuses: 113, status 1, the blocks before it kept" {
  head -c 12288 /dev/urandom >data
  "$q" -b 4096 data >stream
  mkdir out && cd out
  # bash counts the limit in units of 1024 bytes: two blocks fit, the third does not.
  run --separate-stderr bash -c 'ulimit -f 8; "$0" -d ../stream' "$q"
  [ "$status" -eq 1 ]
  [ "$stderr" = "#ERROR 113 Unable to write the decoded block" ]
  [ "$(stat -c %s data)" -eq 8192 ]
  cmp data <(head -c 8192 ../data)
}

@test "no memory for a block or for the buffers: error 1, status 1, earlier blocks kept" {
  # The address sanitizer reserves far more address space than the limit below allows.
  [ -z "${ASAN_OPTIONS:-}" ] || skip "not under the address sanitizer"
  printf 'hello' >hello.txt
  { "$q" hello.txt; printf '#BLOCK 2 4294967295 0\nAAAA\n'; } >stream
  mkdir out && cd out
  run --separate-stderr bash -c 'ulimit -v 500000; "$0" -d ../stream' "$q"
  [ "$status" -eq 1 ]
  [ "$stderr" = "#ERROR 1 Out of memory" ]
  [ "$(cat hello.txt)" = "hello" ]
  run --separate-stderr bash -c 'ulimit -v 500000; "$0" -b 4000000000 ../hello.txt' "$q"
  [ "$status" -eq 1 ]
  [ -z "$output" ]
  [ "$stderr" = "#ERROR 1 Out of memory" ]
}
