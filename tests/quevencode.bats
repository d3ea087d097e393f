#!/usr/bin/env bats
# Black-box tests of quevencode: the built program, run as a user would.

bats_require_minimum_version 1.5.0

load as_nobody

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

@test "--help and --version: on standard output, status 0, only as whole arguments" {
  printf 'hello' >x
  while IFS='|' read -r args first; do
    # shellcheck disable=SC2086
    run --separate-stderr "$q" $args
    echo "args: $args -> $status, ${lines[0]}, $stderr"
    [ "$status" -eq 0 ]
    [ -z "$stderr" ]
    [ "${lines[0]}" = "$first" ]
  done <<'CASES'
--help|Usage: quevencode [-f [-T SECONDS] [-w N]] [-b SIZE] [-l LINE_LEN] FILE...
x --help|Usage: quevencode [-f [-T SECONDS] [-w N]] [-b SIZE] [-l LINE_LEN] FILE...
-d --help|Usage: quevencode [-f [-T SECONDS] [-w N]] [-b SIZE] [-l LINE_LEN] FILE...
--version|quevencode (Quev Tools) 1.0
--version --help|quevencode (Quev Tools) 1.0
CASES
  # Abbreviated or with a value they are unknown options; after "--" or as a value they are not
  # options at all.
  while IFS='|' read -r args error; do
    # shellcheck disable=SC2086
    run --separate-stderr "$q" $args
    echo "args: $args -> $status, $stderr"
    [ "$status" -eq 1 ]
    [ -z "$output" ]
    [[ "$stderr" == *"$error" ]]
  done <<'CASES'
--he x|#ERROR 302 Unknown option -
--vers x|#ERROR 302 Unknown option -
--help=yes x|#ERROR 302 Unknown option -
--frobnicate x|#ERROR 302 Unknown option -
-- --help|#ERROR 110 File not found
-b --help x|#ERROR 300 Invalid block size. It must be greater than 2
CASES
  # Help that does not reach standard output is a failure.
  run bash -c '"$0" --help >/dev/full' "$q"
  [ "$status" -eq 1 ]
}

@test "hello: the seven-line stream, the mode after the four header lines" {
  printf 'hello' >hello.txt
  chmod 644 hello.txt
  run --separate-stderr "$q" hello.txt
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  printf '#QUEVENCODER 1.0\n#FILENAME hello.txt\n#SIZE 5\n#ENCODE BASE64\n#MODE 0644\n#BLOCK 1 5 907060870 4157040108\naGVsbG8=\n' >expected
  "$q" hello.txt | cmp - expected
}

@test "an operand that cannot be opened: 110, the next operand follows, status 1" {
  printf 'hello' >hello.txt
  run --separate-stderr "$q" missing hello.txt
  [ "$status" -eq 1 ]
  [ "$stderr" = "#ERROR 110 File not found" ]
  [ "${lines[1]}" = "#FILENAME hello.txt" ]
  [ "${#lines[@]}" -eq 7 ]
}

@test "options after operands: 'file -f' encodes with flow control" {
  printf 'hello' >hello.txt
  run --separate-stderr bash -c 'printf "ok\n" | "$0" hello.txt -f' "$q"
  [ "$status" -eq 0 ]
  [ "${lines[6]}" = "aGVsbG8=" ]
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
  # A file announced large enough for a second block of the largest length.
  printf '#QUEVENCODER 1.0\n#FILENAME hello.txt\n#SIZE 4294967300\n#BLOCK 1 5 907060870\naGVsbG8=\n#BLOCK 2 4294967295 0\nAAAA\n' >stream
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

@test "several files in one stream: each decoded into its own file, empty ones too" {
  printf 'first file' >a
  printf '' >empty
  head -c 10000 /dev/urandom >b
  "$q" -b 4096 a empty b >ab.q
  for from in file stdin; do
    mkdir "$from" && cd "$from"
    if [ "$from" = file ]; then
      run --separate-stderr "$q" -d ../ab.q
    else
      run --separate-stderr bash -c '"$0" -d <../ab.q' "$q"
    fi
    [ "$status" -eq 0 ]
    [ -z "$stderr" ]
    [ "$(ls -A | tr '\n' ' ')" = "a b empty " ]
    cmp a ../a
    cmp b ../b
    [ -f empty ] && [ ! -s empty ]
    cd ..
  done
  # The stream of an empty file alone.
  "$q" empty >e.q
  mkdir e && cd e
  run --separate-stderr "$q" -d ../e.q
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  [ -f empty ] && [ ! -s empty ]
}

@test "names with control characters: refused by the encoder, which goes on, and by the decoder" {
  printf 'attack' >$'notes.txt\n#FILENAME .bashrc'
  printf 'hello' >hello.txt
  run --separate-stderr "$q" $'notes.txt\n#FILENAME .bashrc' hello.txt
  [ "$status" -eq 1 ]
  [ "$stderr" = "#ERROR 206 Control character in the file name" ]
  [ "${lines[1]}" = "#FILENAME hello.txt" ]
  [ "${#lines[@]}" -eq 7 ]
  mkdir out && cd out
  while IFS= read -r name; do
    printf '#QUEVENCODER 1.0\n#FILENAME %b\n#SIZE 5\n#BLOCK 1 5 907060870\naGVsbG8=\n' "$name" >../s.q
    run --separate-stderr "$q" -d ../s.q
    echo "name: $name -> $status, $stderr"
    [ "$status" -eq 1 ]
    [ "$stderr" = "#ERROR 106 Unable to create the file" ]
    [ -z "$(ls -A)" ]
  done <<'CASES'
red\033[31m
tab\there
bell\a
CASES
}

@test "an existing file is replaced only by a complete file; a partial one is kept only under a new name" {
  head -c 20000 /dev/urandom >data
  "$q" -b 4096 data >good.q
  # Block 5 corrupted, and a stream cut off after block 2.
  awk '/^#BLOCK 5 /{print; getline; $0 = ($0 ~ /^A/ ? "B" : "A") substr($0, 2)} {print}' good.q >bad.q
  awk '/^#BLOCK 3 /{exit} {print}' good.q >short.q
  mkdir out && cd out
  while IFS='|' read -r stream error; do
    printf 'the good copy\n' >data
    run --separate-stderr "$q" -d "../$stream"
    echo "$stream: $status, $stderr"
    [ "$status" -eq 1 ]
    [ "$stderr" = "$error" ]
    [ "$(cat data)" = "the good copy" ]
    [ "$(ls -A)" = "data" ]
    # Where no file of the name existed, the verified blocks are kept.
    rm data
    "$q" -d "../$stream" 2>/dev/null || true
    [ "$(ls -A)" = "data" ]
    [ "$(stat -c %s data)" -ge 8192 ]
    cmp -n 8192 data ../data
    rm data
  done <<'CASES'
bad.q|#ERROR 104 Corrupted block (5)
short.q|#ERROR 109 Invalid file size
CASES
  printf 'the good copy\n' >data
  run --separate-stderr "$q" -d ../good.q
  [ "$status" -eq 0 ]
  cmp data ../data
}

@test "an output name that is a FIFO, a directory or a link: 106 without blocking; a hard link is replaced as a name" {
  printf 'hello' >hello.txt
  mkdir out && cd out
  mkfifo ff
  # Held open for both ends, so that an open of it could not hang this test.
  exec 8<>ff
  mkdir dir
  ln -s ../hello.txt sym
  for name in ff dir sym; do
    printf '#QUEVENCODER 1.0\n#FILENAME %s\n#SIZE 3\n#BLOCK 1 3 891568578\nYWJj\n' "$name" >../s.q
    run --separate-stderr "$q" -d ../s.q
    echo "$name: $status, $stderr"
    [ "$status" -eq 1 ]
    [ "$stderr" = "#ERROR 106 Unable to create the file" ]
  done
  exec 8<&-
  [ -p ff ] && [ -d dir ] && [ -L sym ]
  [ "$(cat ../hello.txt)" = "hello" ]
  [ "$(ls -A | tr '\n' ' ')" = "dir ff sym " ]
  printf 'outside' >../report.txt
  ln ../report.txt report.txt
  printf '#QUEVENCODER 1.0\n#FILENAME report.txt\n#SIZE 3\n#BLOCK 1 3 891568578\nYWJj\n' >../s.q
  run --separate-stderr "$q" -d ../s.q
  [ "$status" -eq 0 ]
  [ "$(cat report.txt)" = "abc" ]
  [ "$(cat ../report.txt)" = "outside" ]
}

@test "an output name that is a device node: 106, nothing written into it" {
  [ "$(id -u)" -eq 0 ] || skip "creating a device node needs root"
  mkdir out && cd out
  mknod null c 1 3
  printf '#QUEVENCODER 1.0\n#FILENAME null\n#SIZE 3\n#BLOCK 1 3 891568578\nYWJj\n' >../s.q
  run --separate-stderr "$q" -d ../s.q
  [ "$status" -eq 1 ]
  [ "$stderr" = "#ERROR 106 Unable to create the file" ]
  [ -c null ]
}

@test "operands that are not regular files, or whose content does not match their size: refused" {
  printf 'hello' >hello.txt
  mkdir dir
  mkfifo ff
  # Held open for both ends, so that an open of it could not hang this test.
  exec 8<>ff
  while IFS='|' read -r operand error; do
    run --separate-stderr "$q" "$operand" hello.txt
    echo "$operand: $status, $stderr"
    [ "$status" -eq 1 ]
    [ "$stderr" = "$error" ]
    [ "${lines[1]}" = "#FILENAME hello.txt" ]
    [ "${#lines[@]}" -eq 7 ]
  done <<'CASES'
/dev/zero|#ERROR 205 Not a regular file
/dev/null|#ERROR 205 Not a regular file
dir|#ERROR 205 Not a regular file
ff|#ERROR 205 Not a regular file
/proc/self/status|#ERROR 207 File size does not match its content
CASES
  exec 8<&-
}

@test "with standard error closed, no error line reaches the decoded file" {
  printf 'abcdef' >f
  "$q" -b 3 f | sed '$s/ZGVm/ZGVn/' >bad
  mkdir out && cd out
  run bash -c '"$0" -d <../bad 2>&-' "$q"
  [ "$status" -eq 1 ]
  [ "$(cat f)" = "abc" ]
  rm f
  run bash -c '"$0" -d ../bad 2>&-' "$q"
  [ "$status" -eq 1 ]
  [ "$(cat f)" = "abc" ]
}

@test "names are never cut: every length Linux allows round-trips, a longer one is refused" {
  n1=a
  n245=$(printf 'b%.0s' $(seq 245))
  n246=$(printf 'c%.0s' $(seq 246))
  n250=$(printf 'd%.0s' $(seq 250))
  n255=$(printf 'e%.0s' $(seq 255))
  # 85 CJK characters of three bytes each: 255 bytes.
  cjk=$(printf '漢%.0s' $(seq 85))
  mkdir in && cd in
  for name in "$n1" "$n245" "$n246" "$n250" "$n255" "$cjk"; do
    printf '%s' "${#name} $name" >"$name"
  done
  "$QUEV_BIN/quevencode" -b 7 "$n1" "$n245" "$n246" "$n250" "$n255" "$cjk" >../all.q
  cd .. && mkdir out && cd out
  run --separate-stderr "$q" -d ../all.q
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  [ "$(ls -A | wc -l)" -eq 6 ]
  for name in "$n1" "$n245" "$n246" "$n250" "$n255" "$cjk"; do
    cmp "$name" "../in/$name"
  done
  # A kept name of 256 bytes, and a name line longer than 4096 bytes, are refused; the rest
  # of a long line never becomes a line of its own.
  long=$(printf 'f%.0s' $(seq 4400))
  while IFS='|' read -r name; do
    printf '#QUEVENCODER 1.0\n#FILENAME %s\n#SIZE 5\n#BLOCK 1 5 907060870\naGVsbG8=\n' "$name" >../s.q
    mkdir ../try && cd ../try
    run --separate-stderr "$q" -d ../s.q
    echo "${#name}: $status, $stderr"
    [ "$status" -eq 1 ]
    [ "$stderr" = "#ERROR 106 Unable to create the file" ]
    [ -z "$(ls -A)" ]
    cd .. && rm -r try && cd out
  done <<CASES
${n255}g
dir/${n255}g
${long:0:4086}#FILENAME evil
CASES
}

@test "a file the sender gave up: it fails, and every later file of the stream still arrives" {
  printf 'abcdef' >six.txt
  printf 'two' >two.txt
  printf '' >empty.txt
  # The first block of six.txt is aborted; the others go through.
  printf 'abort\nok\n' | "$q" -f -b 3 six.txt empty.txt two.txt >s.q 2>/dev/null || :
  mkdir out && cd out
  run --separate-stderr "$q" -d ../s.q
  [ "$status" -eq 1 ]
  [ "$stderr" = "#ERROR 109 Invalid file size" ]
  [ "$(ls -A | tr '\n' ' ')" = "empty.txt six.txt two.txt " ]
  [ "$(cat six.txt)" = "abc" ]
  [ "$(cat two.txt)" = "two" ]
  [ ! -s empty.txt ]
}

@test "one name, one file: the encoder sends a name once, the decoder takes it once" {
  mkdir a b
  printf 'first' >a/report.txt
  printf 'second' >b/report.txt
  run --separate-stderr "$q" a/report.txt b/report.txt
  [ "$status" -eq 1 ]
  [ "$stderr" = "#ERROR 208 A file of this name was sent already" ]
  [ "$(printf '%s\n' "$output" | grep -c '^#FILENAME report.txt$')" -eq 1 ]
  # A file given up may be sent again; giving it up is still a failure of the run.
  run --separate-stderr bash -c 'printf "abort\nok\nok\n" | "$0" -f -b 3 a/report.txt a/report.txt' "$q"
  [ "$status" -eq 1 ]
  [ "$stderr" = "#ERROR 211 The reader gave the file up" ]
  [ "$(printf '%s\n' "$output" | grep -c '^#FILENAME report.txt$')" -eq 2 ]
  # Two streams of the same name, one after the other: the second is refused.
  { "$q" a/report.txt; "$q" b/report.txt; } >two.q
  mkdir out && cd out
  run --separate-stderr "$q" -d ../two.q
  [ "$status" -eq 1 ]
  [ "$stderr" = "#ERROR 106 Unable to create the file" ]
  [ "$(ls -A)" = "report.txt" ]
  [ "$(cat report.txt)" = "first" ]
}

@test "a closed standard output is a failure: status 1 and a message" {
  printf 'hello' >hello.txt
  "$q" hello.txt >s.q
  run --separate-stderr bash -c '"$0" hello.txt >&-' "$q"
  [ "$status" -eq 1 ]
  [[ "$stderr" == "#ERROR 20"[12]* ]]
  run --separate-stderr bash -c '"$0" -t s.q >&-' "$q"
  [ "$status" -eq 1 ]
  [[ "$stderr" == "quevencode: cannot write to standard output: "* ]]
  # The banner goes to standard error, and fails with it.
  run bash -c '"$0" 2>&-' "$q"
  [ "$status" -eq 1 ]
  # Decoding writes nothing there, and no file it makes takes the closed descriptor's place.
  mkdir out && cd out
  run --separate-stderr bash -c '"$0" -d ../s.q >&-' "$q"
  [ "$status" -eq 0 ]
  [ "$(cat hello.txt)" = "hello" ]
}

@test "no stream, no success: 114 without a magic line, 109 for a file cut after its name" {
  printf 'hello' >hello.txt
  printf 'two' >two.txt
  "$q" hello.txt two.txt | sed '/^#SIZE 3$/,$d' >cut.q
  printf '' >empty.q
  mkdir out && cd out
  while IFS='|' read -r stream error; do
    run --separate-stderr "$q" -d "$stream"
    echo "$stream: $status, $stderr"
    [ "$status" -eq 1 ]
    [ "$stderr" = "$error" ]
  done <<'CASES'
../empty.q|#ERROR 114 No stream found
/etc/passwd|#ERROR 114 No stream found
../cut.q|#ERROR 109 Invalid file size
CASES
  [ "$(ls -A)" = "hello.txt" ]
  run --separate-stderr bash -c '"$0" -d </dev/null' "$q"
  [ "$status" -eq 1 ]
  [ "$stderr" = "#ERROR 114 No stream found" ]
}

@test "-f: replies that end are an error of their own, and the run stops there" {
  printf 'abcdef' >six.txt
  printf 'later' >later.txt
  run --separate-stderr bash -c '"$0" -f six.txt </dev/null' "$q"
  [ "$status" -eq 1 ]
  [ "$stderr" = "#ERROR 209 The replies ended" ]
  run --separate-stderr bash -c 'printf "ok\n" | "$0" -f -b 3 six.txt later.txt' "$q"
  [ "$status" -eq 1 ]
  [ "$stderr" = "#ERROR 209 The replies ended" ]
  [[ "$output" != *"later.txt"* ]]
}

@test "a NUL in a name is a control character, and a failed file without a verified block leaves no file" {
  mkdir out && cd out
  while IFS='|' read -r name body error; do
    printf '#QUEVENCODER 1.0\n#FILENAME %b\n#SIZE 5\n#BLOCK 1 5 907060870\n%s\n' "$name" "$body" >../s.q
    run --separate-stderr "$q" -d ../s.q
    echo "$name $body: $status, $stderr"
    [ "$status" -eq 1 ]
    [ "$stderr" = "$error" ]
    [ -z "$(ls -A)" ]
  done <<'CASES'
a\0b|aGVsbG8=|#ERROR 106 Unable to create the file
new.txt|aGVsbG7=|#ERROR 104 Corrupted block (1)
CASES
}

@test "-t: a sound stream is listed, size, tab and name, and no file is written" {
  printf 'first file' >a
  printf '' >empty
  head -c 10000 /dev/urandom >"b c"
  "$q" -b 4096 a empty "b c" >abc.q
  mkdir test && cd test
  # Names that exist here do not matter.
  mkdir a
  for from in file stdin; do
    if [ "$from" = file ]; then
      run --separate-stderr "$q" -t ../abc.q
    else
      run --separate-stderr bash -c '"$0" --test <../abc.q' "$q"
    fi
    [ "$status" -eq 0 ]
    [ -z "$stderr" ]
    [ "$output" = $'10\ta\n0\tempty\n10000\tb c' ]
    [ "$(ls -A)" = "a" ]
    [ -z "$(ls -A a)" ]
  done
}

@test "-t: a damaged stream gives its error and status 1, and still no file" {
  printf 'abcdef' >f
  printf 'two' >two
  "$q" -b 3 f | sed '$s/ZGVm/ZGVn/' >bad.q
  printf 'abort\nok\n' | "$q" -f -b 3 f two >given-up.q 2>/dev/null || :
  mkdir test && cd test
  run --separate-stderr "$q" -t ../bad.q
  [ "$status" -eq 1 ]
  [ -z "$output" ]
  [ "$stderr" = "#ERROR 104 Corrupted block (2)" ]
  run --separate-stderr "$q" -t ../given-up.q
  [ "$status" -eq 1 ]
  [ "$output" = $'3\ttwo' ]
  [ "$stderr" = "#ERROR 109 Invalid file size" ]
  [ -z "$(ls -A)" ]
}

@test "-t and -C that do not fit together: 303, nothing done" {
  printf 'hello' >hello.txt
  "$q" hello.txt >s.q
  mkdir out
  while IFS= read -r args; do
    # shellcheck disable=SC2086
    run --separate-stderr "$q" $args
    echo "$args: $status, $stderr"
    [ "$status" -eq 1 ]
    [ -z "$output" ]
    [ "$stderr" = "#ERROR 303 Conflicting options" ]
  done <<'CASES'
-t -d s.q
-d -t s.q
-t -f s.q
-t -C out s.q
-C out s.q
--directory=out hello.txt
CASES
  [ -z "$(ls -A out)" ]
}

@test "-d -C DIR: decodes into DIR, a relative stream still named from here" {
  printf 'hello' >hello.txt
  printf 'two' >two.txt
  "$q" hello.txt two.txt >s.q
  mkdir out other
  run --separate-stderr "$q" -d -C out s.q
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  [ "$(ls -A out | tr '\n' ' ')" = "hello.txt two.txt " ]
  cmp out/hello.txt hello.txt
  run --separate-stderr bash -c '"$0" -d --directory=other <s.q' "$q"
  [ "$status" -eq 0 ]
  cmp other/two.txt two.txt
}

@test "-d -C DIR: a folder that does not exist, or is no folder, is 115 and nothing is written" {
  mkdir work && cd work
  printf 'hello' >hello.txt
  "$q" hello.txt >s.q
  rm hello.txt
  printf 'a file' >plain
  for dir in missing plain; do
    run --separate-stderr "$q" -d -C "$dir" s.q
    echo "$dir: $status, $stderr"
    [ "$status" -eq 1 ]
    [ "$stderr" = "#ERROR 115 Unable to use the directory" ]
    [ "$(ls -A | tr '\n' ' ')" = "plain s.q " ]
  done
}

@test "-d -C DIR as an ordinary user: a folder it may not search is 115, one it may not write 106" {
  bin=$(reachable_programs)
  shared=$(mktemp -d /tmp/quev-folders-XXXXXX)
  chmod 0755 "$shared"
  printf 'hello' >"$shared/hello.txt"
  (cd "$shared" && "$q" hello.txt >s.q && chmod a+r s.q && rm hello.txt)
  mkdir -m 0700 "$shared/closed"
  mkdir -m 0744 "$shared/readable"
  mkdir -m 0755 "$shared/unwritable"
  mkdir -m 0777 "$shared/open"
  got=""
  for dir in closed readable unwritable open; do
    status=0
    as_nobody env -C "$shared" "$bin/quevencode" -d -C "$dir" s.q 2>err || status=$?
    got+="$dir: $status $(cat err) [$(ls -A "$shared/$dir" | tr '\n' ' ')]"$'\n'
  done
  got+="open/hello.txt: $(cat "$shared/open/hello.txt")"
  rm -rf "$shared" "$(dirname "$bin")"
  echo "$got"
  [ "$got" = "closed: 1 #ERROR 115 Unable to use the directory []
readable: 1 #ERROR 115 Unable to use the directory []
unwritable: 1 #ERROR 106 Unable to create the file []
open: 0  [hello.txt ]
open/hello.txt: hello" ]
}

@test "-d -C DIR: hostile names stay in DIR" {
  mkdir -p work/out
  printf 'keep' >outside.txt
  ln -s ../../outside.txt work/out/link.txt
  cd work
  for name in ../../outside.txt /tmp/evil.txt '..\..\evil2.txt'; do
    printf '#QUEVENCODER 1.0\n#FILENAME %s\n#SIZE 5\n#BLOCK 1 5 907060870\naGVsbG8=\n' "$name" >>s.q
  done
  run --separate-stderr "$q" -d -C out s.q
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  [ "$(ls -A out | tr '\n' ' ')" = "evil.txt evil2.txt link.txt outside.txt " ]
  [ "$(cat ../outside.txt)" = "keep" ]
  [ "$(ls -A | tr '\n' ' ')" = "out s.q " ]
  # A link in DIR is not followed.
  printf '#QUEVENCODER 1.0\n#FILENAME link.txt\n#SIZE 5\n#BLOCK 1 5 907060870\naGVsbG8=\n' >l.q
  run --separate-stderr "$q" -d -C out l.q
  [ "$status" -eq 1 ]
  [ "$stderr" = "#ERROR 106 Unable to create the file" ]
  [ "$(cat ../outside.txt)" = "keep" ]
}

# Swaps the first two blocks of a stream (each its block line and body lines).
swap_first_blocks() {
  awk '/^#BLOCK /{n++} n==1{one=one $0 "\n"; next} n==2{two=two $0 "\n"; next}
       n==3 && !done{printf "%s%s", two, one; done=1} {print}
       END{if (!done) printf "%s%s", two, one}' "$1"
}

@test "blocks in their order: exchanged blocks fail with 116 for -d and -t alike, nothing kept" {
  head -c 12000 /dev/urandom >f
  "$q" -b 4096 f >s.q
  swap_first_blocks s.q >swapped.q
  [ "$(grep '^#BLOCK' swapped.q | cut -d' ' -f2 | tr '\n' ' ')" = "2 1 3 " ]
  mkdir out
  run --separate-stderr "$q" -d -C out swapped.q
  [ "$status" -eq 1 ]
  [ "$stderr" = "#ERROR 116 Block out of order (2)" ]
  [ -z "$(ls -A out)" ]
  run --separate-stderr "$q" -t swapped.q
  [ "$status" -eq 1 ]
  [ -z "$output" ]
  [ "$stderr" = "#ERROR 116 Block out of order (2)" ]
}

@test "a resend in the encoder's own stream decodes, and a damaged copy is replaced by the next" {
  head -c 12000 /dev/urandom >r.bin
  printf 'ok\nresend\nok\nok\nok\n' | "$q" -f -b 4096 r.bin >rs.q
  [ "$(grep '^#BLOCK' rs.q | cut -d' ' -f2 | tr '\n' ' ')" = "1 2 2 3 " ]
  mkdir out
  run --separate-stderr "$q" -d -C out rs.q
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  cmp r.bin out/r.bin
  # The stream as a lossy channel delivers it: the first copy of block 2 damaged in its body,
  # or in its block line, and the copy the receiver asked for after it.
  for damage in body crc; do
    awk -v damage=$damage '/^#BLOCK 2 /{n++; if (n==1 && damage=="crc") {$4 = $4 + 1}; b=(n==1); print; next}
         /^#/{b=0} b && !done && damage=="body"{$0 = (substr($0,1,1)=="A" ? "B" : "A") substr($0,2); done=1} {print}' rs.q >lossy.q
    ! cmp -s rs.q lossy.q
    rm -rf out2 && mkdir out2
    run --separate-stderr "$q" -d -C out2 lossy.q
    echo "$damage: $status $stderr"
    [ "$status" -eq 0 ]
    [ -z "$stderr" ]
    cmp r.bin out2/r.bin
  done
  # Without the copy the damage stands, and what is kept is the first block alone.
  awk '/^#BLOCK 2 /{n++} n==2 && /^#BLOCK 2 /{skip=1; next} /^#/{skip=0} !skip' lossy.q >cut.q
  rm -rf out3 && mkdir out3
  run --separate-stderr "$q" -d -C out3 cut.q
  [ "$status" -eq 1 ]
  [ "$stderr" = "#ERROR 104 Corrupted block (2)" ]
  cmp -n 4096 r.bin out3/r.bin
  [ "$(stat -c %s out3/r.bin)" -eq 4096 ]
}

@test "a file is stored the moment it is whole: a signal while the channel stays open keeps it" {
  head -c 20000 /dev/urandom >r.bin
  printf 'second' >later.txt
  "$q" -b 4096 r.bin >s.q
  mkfifo channel
  mkdir out
  "$q" -d -C out channel 2>err &
  pid=$!
  # Whatever happens, the decoder does not outlive the test by long.
  (sleep 20; kill -KILL "$pid" 2>/dev/null) &
  watchdog=$!
  # The channel stays open: the decoder cannot know that nothing more comes.
  exec 9>channel
  cat s.q >&9
  for _ in $(seq 100); do [ -f out/r.bin ] && break; sleep 0.05; done
  cmp r.bin out/r.bin
  # A background job of a script ignores SIGINT; SIGTERM takes the same way out.
  kill -TERM "$pid"
  status=0
  wait "$pid" || status=$?
  exec 9>&-
  kill "$watchdog" 2>/dev/null || :
  [ "$status" -eq 143 ]
  cmp r.bin out/r.bin
  [ "$(ls -A out)" = "r.bin" ]
  [ ! -s err ]
}

@test "modes travel: permission bits under the umask, never a special bit, also over an existing file" {
  printf '#!/bin/sh\necho hi\n' >run.sh
  printf 'plain' >plain.txt
  chmod 755 run.sh
  chmod 640 plain.txt
  "$q" run.sh plain.txt >s.q
  grep -qx '#MODE 0755' s.q
  grep -qx '#MODE 0640' s.q
  while IFS='|' read -r mask existing script plain; do
    rm -rf out && mkdir out
    if [ "$existing" != - ]; then
      printf 'old' >out/run.sh
      chmod "$existing" out/run.sh
    fi
    (umask "$mask" && "$q" -d -C out s.q)
    echo "umask $mask over $existing: $(stat -c '%a %a' out/run.sh out/plain.txt)"
    [ "$(stat -c %a out/run.sh)" = "$script" ]
    [ "$(stat -c %a out/plain.txt)" = "$plain" ]
    cmp run.sh out/run.sh
  done <<'CASES'
022|-|755|640
077|-|700|600
002|-|755|640
022|644|755|640
022|4755|755|640
CASES
  # A setuid file is sent with its permission bits alone; a stream asking for more gets no more.
  chmod 4755 run.sh
  "$q" run.sh | grep -qx '#MODE 0755'
  printf '#QUEVENCODER 1.0\n#FILENAME x\n#SIZE 5\n#MODE 6777\n#BLOCK 1 5 907060870\naGVsbG8=\n' >special.q
  rm -rf out && mkdir out
  (umask 022 && "$q" -d -C out special.q)
  [ "$(stat -c %a out/x)" = "755" ]
  # Without a mode line, a file gets what creating it gives, as before.
  printf '#QUEVENCODER 1.0\n#FILENAME y\n#SIZE 5\n#BLOCK 1 5 907060870\naGVsbG8=\n' >plain.q
  (umask 027 && "$q" -d -C out plain.q)
  [ "$(stat -c %a out/y)" = "640" ]
  # A mode that is no octal number of permission bits is refused.
  printf '#QUEVENCODER 1.0\n#FILENAME z\n#SIZE 5\n#MODE rwx\n#BLOCK 1 5 907060870\naGVsbG8=\n' >bad.q
  run --separate-stderr "$q" -d -C out bad.q
  [ "$status" -eq 1 ]
  [ "$stderr" = "#ERROR 117 Invalid file mode" ]
  [ ! -e out/z ]
}

@test "-d - and -t - read standard input" {
  printf 'hello' >hello.txt
  "$q" hello.txt >s.q
  mkdir out
  run --separate-stderr bash -c '"$0" -d -C out - <s.q' "$q"
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  cmp hello.txt out/hello.txt
  [ "$(ls -A out)" = "hello.txt" ]
  run --separate-stderr bash -c '"$0" -t - <s.q' "$q"
  [ "$status" -eq 0 ]
  [ "$output" = "$(printf '5\thello.txt')" ]
  # A file named "-" is still reached by a path.
  cp s.q ./-
  run --separate-stderr bash -c '"$0" -t ./- </dev/null' "$q"
  [ "$status" -eq 0 ]
  [ "$output" = "$(printf '5\thello.txt')" ]
}

@test "-f and -d -r through two FIFOs: every file arrives, both ends exit 0" {
  head -c 5000000 /dev/urandom >big.bin
  : >empty
  printf 'blanks' >"a name with blanks"
  head -c 9999 /dev/urandom >small.bin
  mkfifo stream replies
  mkdir out
  timeout 60 "$q" -d -r -T 5 -C out <stream >replies 2>receiver.err &
  receiver=$!
  status=0
  timeout 60 "$q" -f -T 5 big.bin empty "a name with blanks" small.bin >stream <replies 2>encoder.err ||
    status=$?
  rstatus=0
  wait "$receiver" || rstatus=$?
  echo "encoder $status $(cat encoder.err); receiver $rstatus $(cat receiver.err)"
  [ "$status" -eq 0 ]
  [ "$rstatus" -eq 0 ]
  [ ! -s encoder.err ]
  [ ! -s receiver.err ]
  for f in big.bin empty "a name with blanks" small.bin; do cmp "$f" "out/$f"; done
  [ "$(ls -A out | wc -l)" -eq 4 ]
}

@test "-r and -T: where they fit, and the values -T takes" {
  printf 'hello' >x
  while IFS='|' read -r args error; do
    # shellcheck disable=SC2086
    run --separate-stderr "$q" $args </dev/null
    echo "args: $args -> $status, $stderr"
    [ "$status" -eq 1 ]
    [ -z "$output" ]
    [ "$stderr" = "$error" ]
  done <<'CASES'
-r x|#ERROR 303 Conflicting options
-d -r x|#ERROR 303 Conflicting options
-t -r|#ERROR 303 Conflicting options
-f -r x|#ERROR 303 Conflicting options
-f -T 0 x|#ERROR 304 Invalid timeout
-d -r -T x|#ERROR 304 Invalid timeout
-d -r --timeout=86401|#ERROR 304 Invalid timeout
CASES
  # The receiver with a stream of "-", and a whole stream on standard input: one reply per
  # block, and nothing else on standard output.
  "$q" -b 3 x >s.q
  mkdir out
  run --separate-stderr bash -c '"$0" -d --reply --timeout=3 -C out - <s.q' "$q"
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  [ "$output" = "$(printf 'ok 1\nok 2')" ]
  cmp x out/x
}

@test "a progress line on standard error when it is a terminal, cleared at the end; never otherwise" {
  head -c 3000 /dev/urandom >data.bin
  "$q" -b 1000 data.bin >s.q
  mkdir out
  # script gives the command a terminal for its standard error; its other streams are files.
  script -qec "'$q' -d -r -C out - <s.q >replies" /dev/null >tty.txt
  cmp data.bin out/data.bin
  [ "$(cat replies)" = "$(printf 'ok 1\nok 2\nok 3')" ]
  grep -q "data.bin  [0-9]*/3000 bytes" tty.txt
  # The line is cleared at the end: CR, then the erase to the end of the line.
  [ "$(tail -c 4 tty.txt | od -An -c | tr -d ' ')" = '\r033[K' ]
  printf 'ok\nok\nok\n' >oks
  script -qec "'$q' -f -b 1000 data.bin <oks >s2.q" /dev/null >tty2.txt
  cmp s.q s2.q
  grep -q "data.bin  [0-9]*/3000 bytes" tty2.txt
  # Not a terminal: standard error stays empty.
  rm -rf out && mkdir out
  "$q" -d -r -C out - <s.q >replies 2>err
  "$q" -f -b 1000 data.bin <oks >s3.q 2>>err
  [ ! -s err ]
}

@test "-w: a window of blocks through two FIFOs to the receiver, and the values it takes" {
  head -c 300000 /dev/urandom >data.bin
  printf 'tail' >tail.txt
  mkfifo stream replies
  mkdir out
  timeout 60 "$q" -d -r -T 5 -C out <stream >replies 2>receiver.err &
  receiver=$!
  status=0
  timeout 60 "$q" -f --window=16 -b 1000 -T 5 data.bin tail.txt >stream <replies 2>encoder.err ||
    status=$?
  rstatus=0
  wait "$receiver" || rstatus=$?
  [ "$status" -eq 0 ] && [ "$rstatus" -eq 0 ]
  [ ! -s encoder.err ] && [ ! -s receiver.err ]
  cmp data.bin out/data.bin
  cmp tail.txt out/tail.txt
  # A plain replier of the dialogue, one "ok" per block in turn, drives a window as well.
  yes ok | head -n 301 >oks
  "$q" -f -w 16 -b 1000 data.bin <oks >windowed.q
  "$q" -b 1000 data.bin >plain.q
  cmp plain.q windowed.q
  while IFS='|' read -r args error; do
    # shellcheck disable=SC2086
    run --separate-stderr "$q" $args data.bin
    [ "$status" -eq 1 ]
    [ "$stderr" = "$error" ]
  done <<'CASES'
-f -w 0|#ERROR 305 Invalid window
-f -w 257|#ERROR 305 Invalid window
-f --window=x|#ERROR 305 Invalid window
CASES
}
