#!/usr/bin/env bats
# Black-box tests of quevkeygen: the built program, run as a user would.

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
  [ "${lines[0]}" = "Usage: quevkeygen" ]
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
