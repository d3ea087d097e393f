#!/usr/bin/env bats
# `cmake --install` puts every program in bin/ and its manual page in share/man/man1/, and every
# page renders without a warning.

setup() {
  prefix="$BATS_TEST_TMPDIR/prefix"
  cmake --install "$QUEV_BUILD" --prefix "$prefix" >/dev/null
}

@test "every program is installed with a manual page that renders cleanly" {
  for page in "$QUEV_SOURCE"/man/*.1; do
    name=$(basename "$page" .1)
    [ -x "$prefix/bin/$name" ] || { echo "missing bin/$name"; return 1; }
    installed="$prefix/share/man/man1/$name.1"
    [ -f "$installed" ] || { echo "missing $installed"; return 1; }
    warnings=$(MANWIDTH=80 man --warnings -l "$installed" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "$name.1: $warnings"; return 1; }
  done
}

@test "the installed key generator runs from its prefix" {
  run "$prefix/bin/quevkeygen"
  [ "$status" -eq 0 ]
  [[ "${lines[3]}" =~ ^[0-9A-F]{64}$ ]]
}
