# Helpers of the black-box tests of parvex (tests/parvex.bats, tests/parvex_check.bats).

# px [VAR=VALUE...] PROGRAM ARGS...: runs the program; its streams land in stdout.txt and
# stderr.txt, its exit status in $status.
px() {
  status=0
  env "$@" >stdout.txt 2>stderr.txt || status=$?
}

# holds FILE TEXT: FILE holds exactly TEXT, byte for byte.
holds() {
  printf '%s' "$2" | cmp - "$1" || {
    echo "--- $1:"
    cat "$1"
    return 1
  }
}
