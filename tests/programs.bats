#!/usr/bin/env bats
# What the four programs have in common: --help and --version in one layout.

bats_require_minimum_version 1.5.0

setup() {
  cd "$BATS_TEST_TMPDIR"
}

@test "--version: name, suite and version, the copyright line and the licence" {
  while IFS='|' read -r program version; do
    run --separate-stderr "$QUEV_BIN/$program" --version
    echo "$program: $status, $output, $stderr"
    [ "$status" -eq 0 ]
    [ -z "$stderr" ]
    [ "$output" = "$program (Quev Tools) $version
Copyright (C) 2026 The Quev Tools authors
License MIT: <https://opensource.org/licenses/MIT>." ]
  done <<'PROGRAMS'
pagrel|1.0
quevencode|1.0
parvex|1.0
quevkeygen|1.1
PROGRAMS
}

@test "--help: usage, what it does, the options, the manual page; on standard output" {
  for program in pagrel quevencode parvex quevkeygen; do
    run --separate-stderr "$QUEV_BIN/$program" --help
    echo "$program: $status, $stderr"
    printf '%s\n' "$output"
    [ "$status" -eq 0 ]
    [ -z "$stderr" ]
    [[ "${lines[0]}" == "Usage: $program"* ]]
    # Below the usage line(s), a sentence of what the program does; after an empty line the
    # options end with --help and --version; the last line names the manual page.
    printf '%s\n' "$output" | sed -n '2,/^$/p' | grep -q '^[A-Z][a-z]'
    [[ "$output" == *$'.\n\n'*$'      --help      display this help and exit\n      --version   output version information and exit\n\n'* ]]
    [ "${lines[-1]}" = "Full documentation: man $program" ]
    [ -f "$QUEV_SOURCE/man/$program.1" ]
    # Fits a terminal of 80 columns.
    ! printf '%s\n' "$output" | grep -q '.\{80\}' || false
  done
}

@test "--help and --version that cannot be written, or with standard output closed: status 1 and a message" {
  for program in pagrel quevencode parvex quevkeygen; do
    for option in --help --version; do
      for output in '>/dev/full' '>&-'; do
        run --separate-stderr bash -c '"$0" "$1" '"$output" "$QUEV_BIN/$program" "$option"
        echo "$program $option $output: $status, $stderr"
        [ "$status" -eq 1 ]
        [[ "$stderr" == "$program: cannot write to standard output: "* ]]
      done
    done
  done
}

@test "a usage screen that cannot be written: status 1" {
  # parvex shows it on standard output, pagrel and quevencode their banners on standard error.
  run --separate-stderr bash -c '"$0" >&-' "$QUEV_BIN/parvex"
  [ "$status" -eq 1 ]
  [[ "$stderr" == *"parvex: cannot write to standard output: "* ]]
  run bash -c '"$0" 2>&-' "$QUEV_BIN/quevencode"
  [ "$status" -eq 1 ]
}
