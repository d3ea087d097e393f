#!/usr/bin/env bats
# Black-box tests of quevkeygen: the built program, run as a user would.

bats_require_minimum_version 1.5.0

load as_nobody

setup() {
  cd "$BATS_TEST_TMPDIR"
}

@test "prints five lines, the last a 64-digit upper-case key, and exits 0" {
  run --separate-stderr "$QUEV_BIN/quevkeygen"
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  [ "${#lines[@]}" -eq 4 ] # bats drops the empty third line from $lines
  [ "$(printf '%s\n' "$output" | wc -l)" -eq 5 ]
  [ "${lines[0]}" = "QuevKeyGen 1.1" ]
  [ "$(printf '%s\n' "$output" | sed -n 3p)" = "" ]
  [ "${lines[2]}" = "QuevKey:" ]
  [[ "${lines[3]}" =~ ^[0-9A-F]{64}$ ]]
}

@test "two runs in the same second print different keys" {
  a=$("$QUEV_BIN/quevkeygen" | tail -n 1)
  b=$("$QUEV_BIN/quevkeygen" | tail -n 1)
  [ "$a" != "$b" ]
}

@test "arguments change nothing" {
  run --separate-stderr "$QUEV_BIN/quevkeygen" -x --help extra
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  [ "$(printf '%s\n' "$output" | head -n 4)" = "$("$QUEV_BIN/quevkeygen" | head -n 4)" ]
  [[ "${lines[3]}" =~ ^[0-9A-F]{64}$ ]]
}

@test "a full output device is reported with status 1" {
  run --separate-stderr bash -c '"$QUEV_BIN/quevkeygen" >/dev/full'
  [ "$status" -eq 1 ]
  [[ "$stderr" == "quevkeygen: cannot write the key:"* ]]
}

@test "--help and --version answer on stdout with status 0, only as the one argument" {
  run --separate-stderr "$QUEV_BIN/quevkeygen" --help
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  [ "${lines[0]}" = "Usage: quevkeygen [--raw | -o FILE]" ]
  ! grep -Eq '^[0-9A-F]{64}$' <<<"$output" || false
  run --separate-stderr "$QUEV_BIN/quevkeygen" --version
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  [ "${lines[0]}" = "quevkeygen (Quev Tools) 1.1" ]
  [ "${lines[1]}" = "Copyright (C) 2026 The Quev Tools authors" ]
  for args in --he --help=1 "--help --version" "--version x"; do
    run --separate-stderr "$QUEV_BIN/quevkeygen" $args
    [ "$status" -eq 0 ]
    [[ "${lines[3]}" =~ ^[0-9A-F]{64}$ ]] || { echo "$args: $output"; return 1; }
  done
}

@test "a closed standard output is reported with status 1" {
  run --separate-stderr bash -c '"$QUEV_BIN/quevkeygen" >&-'
  [ "$status" -eq 1 ]
  [[ "$stderr" == "quevkeygen: cannot write the key:"* ]]
}

@test "-o FILE writes the key line alone into a new file of mode 0600, synced, and prints nothing" {
  for mask in 022 000 077; do
    rm -f key
    run --separate-stderr bash -c "umask $mask && exec \"\$QUEV_BIN/quevkeygen\" -o key"
    [ "$status" -eq 0 ]
    [ -z "$output" ] && [ -z "$stderr" ]
    [ "$(stat -c %a key)" = 600 ] || { echo "umask $mask: $(stat -c %a key)"; return 1; }
    [ "$(wc -c <key)" -eq 65 ]
    grep -Eqx '[0-9A-F]{64}' key
  done
  # The file is created new, never through a link, and synced before the program ends.
  command -v strace >/dev/null
  rm -f key
  # The leak checker of a sanitized build does not run under ptrace.
  strace -f -qq -e trace=openat,fsync -o trace.txt env ASAN_OPTIONS=detect_leaks=0 \
    "$QUEV_BIN/quevkeygen" -o key
  # strace -f starts each line with the process id.
  sed -E 's/^[0-9]+ +//; s/ += /=/' trace.txt | sed -n '/"key"/,$p' | head -n 2 >calls.txt
  fd=$(sed -n '1s/.*)=//p' calls.txt)
  printf '%s\n' "openat(AT_FDCWD, \"key\", O_WRONLY|O_CREAT|O_EXCL|O_NOCTTY|O_NOFOLLOW|O_CLOEXEC, 0600)=$fd" \
    "fsync($fd)=0" | cmp - calls.txt
  # An ordinary user in a shared folder gets a file that only that user may read.
  shared=$(mktemp -d /tmp/quevkeygen-XXXXXX)
  chmod 1777 "$shared"
  bin=$(reachable_programs)
  as_nobody bash -c 'umask 000 && exec "$0" -o "$1/key"' "$bin/quevkeygen" "$shared"
  result=$(stat -c '%U %a' "$shared/key")
  rm -rf "$shared" "$(dirname "$bin")"
  [ "$result" = "nobody 600" ]
}

@test "-o FILE never replaces a file nor follows a link: a clear error, status 1, nothing changed" {
  printf 'old key\n' >key
  ln -s key link
  ln -s missing dangling
  for target in key link dangling; do
    run --separate-stderr "$QUEV_BIN/quevkeygen" -o "$target"
    [ "$status" -eq 1 ]
    [ -z "$output" ]
    [ "$stderr" = "quevkeygen: $target: exists already; a key file is never replaced" ]
  done
  [ "$(cat key)" = "old key" ]
  [ ! -e missing ]
  run --separate-stderr "$QUEV_BIN/quevkeygen" -o no/such/folder/key
  [ "$status" -eq 1 ]
  [ "$stderr" = "quevkeygen: cannot write the key to no/such/folder/key: No such file or directory" ]
  # Options that do not fit together, or -o without its FILE: no key anywhere.
  while IFS='|' read -r arguments error; do
    read -ra args <<<"$arguments"
    run --separate-stderr "$QUEV_BIN/quevkeygen" "${args[@]}"
    [ "$status" -eq 1 ]
    [ -z "$output" ]
    [ "$stderr" = "quevkeygen: $error (see quevkeygen --help)" ] || { echo "$arguments: $stderr"; return 1; }
  done <<'END'
-o|option -o needs a FILE
-o a -o b|only one -o FILE may be given
--raw -o a|--raw and -o FILE cannot be used together
END
  [ ! -e a ] && [ ! -e b ]
}

@test "--raw prints the key line alone on stdout" {
  run --separate-stderr "$QUEV_BIN/quevkeygen" --raw
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  [ "${#lines[@]}" -eq 1 ]
  [[ "$output" =~ ^[0-9A-F]{64}$ ]]
  [ "$("$QUEV_BIN/quevkeygen" --raw | wc -c)" -eq 65 ]
  run --separate-stderr bash -c '"$QUEV_BIN/quevkeygen" --raw >/dev/full'
  [ "$status" -eq 1 ]
  [[ "$stderr" == "quevkeygen: cannot write the key:"* ]]
}
