#!/usr/bin/env bats
# The bash completion of the four programs: options by their prefix, file names where a file
# belongs, nothing where a number or a title does.

setup() {
  cd "$BATS_TEST_TMPDIR"
  source "$QUEV_SOURCE/completion/quevtools.bash"
  touch list.txt page.html 'two words.html'
  mkdir site
}

# completes WORD...: what bash would offer for the last word of the command line WORD...,
# sorted, one per line, in $offered.
completes() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _quevtools "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  offered=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
}

@test "the four programs are registered" {
  for program in pagrel quevencode parvex quevkeygen; do
    [ "$(complete -p "$program")" = "complete -F _quevtools $program" ]
  done
}

@test "options are offered by their prefix" {
  completes pagrel -
  [ "$offered" = "$(printf '%s\n' --check-links --help --version -c -f -h -o -s -t | sort)" ]
  completes pagrel --v
  [ "$offered" = "--version" ]
  completes quevencode -d -
  [ "$offered" = "$(printf '%s\n' --directory= --help --reply --test --timeout= --version --window= -b -C -d -f -l -r -t -T -w | sort)" ]
  completes parvex --h
  [ "$offered" = "--help" ]
  completes quevkeygen --
  [ "$offered" = "$(printf '%s\n' --help --version)" ]
  # parvex and quevkeygen know --help and --version only as their one argument.
  completes parvex out.prm --h
  [ "$offered" = "" ]
}

@test "file names after -f, -h and -o and for operands; nothing for a title or a number" {
  for option in -f -h -o; do
    completes pagrel "$option" l
    [ "$offered" = "list.txt" ]
  done
  completes pagrel -o out.html t
  [ "$offered" = "two words.html" ]
  completes pagrel -t p
  [ "$offered" = "" ]
  completes quevencode -b ''
  [ "$offered" = "" ]
  completes quevencode -f -T ''
  [ "$offered" = "" ]
  completes quevencode -d s
  [ "$offered" = "site" ]
  # Only folders after -C and --directory=.
  completes quevencode -d -C ''
  [ "$offered" = "site" ]
  completes quevencode -d --directory = ''
  [ "$offered" = "site" ]
  completes parvex merged.prm p
  [ "$offered" = "page.html" ]
  completes quevkeygen x
  [ "$offered" = "" ]
}
