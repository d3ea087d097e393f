#!/usr/bin/env bats
# The bash completion of the four programs: options by their prefix, file names where a file
# belongs, nothing where a number or a title does.

setup() {
  cd "$BATS_TEST_TMPDIR"
  source "$QUEV_SOURCE/completion/quevtools.bash"
  touch list.txt page.html 'two words.html'
  mkdir site
}

# in_folder FILE...: makes a fresh folder "more" with the files, and goes into it.
in_folder() {
  mkdir more
  cd more
  touch "$@"
  mkdir sub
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
  [ "$offered" = "$(printf '%s\n' --check-links --help --keep-links --keep-styles --toc --version -c -f -h -k -o -s -t | sort)" ]
  completes pagrel --v
  [ "$offered" = "--version" ]
  completes quevencode -d -
  [ "$offered" = "$(printf '%s\n' --directory= --help --reply --test --timeout= --version --window= -b -C -d -f -l -r -t -T -w | sort)" ]
  completes parvex --h
  [ "$offered" = "--help" ]
  completes quevkeygen --
  [ "$offered" = "$(printf '%s\n' --help --raw --version)" ]
  completes quevkeygen -
  [ "$offered" = "$(printf '%s\n' --help --raw --version -o | sort)" ]
  completes quevkeygen --raw -
  [ "$offered" = "$(printf '%s\n' --raw -o | sort)" ]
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

@test "folders after -C, --directory and --directory=, as bash splits the word at the =" {
  # Right after the "=", the word being typed is "=" itself.
  completes quevencode -d --directory =
  [ "$offered" = "site" ]
  completes quevencode --directory = s
  [ "$offered" = "site" ]
  completes quevencode --directory s
  [ "$offered" = "site" ]
  completes quevencode -C ''
  [ "$offered" = "site" ]
}

@test "parvex: its options before OUTPUT, their values, then parameter and stream files first" {
  completes parvex -
  [ "$offered" = "$(printf '%s\n' -- --check= --conflicts= --help --version | sort)" ]
  completes parvex --co
  [ "$offered" = "--conflicts=" ]
  # Every value after "--conflicts=", after its "=" and as the next word.
  for words in "--conflicts =" "--conflicts ''"; do
    eval "completes parvex $words"
    [ "$offered" = "$(printf '%s\n' error note warn)" ] || { echo "$words: $offered"; return 1; }
  done
  completes parvex --conflicts = w
  [ "$offered" = "warn" ]
  # After an option and its value, options still; after OUTPUT or "--", paths only.
  completes parvex --conflicts = warn --
  [ "$offered" = "$(printf '%s\n' -- --check= --conflicts= | sort)" ]
  completes parvex --conflicts warn -
  [ "$offered" = "$(printf '%s\n' -- --check= --conflicts= | sort)" ]
  completes parvex -- --
  [ "$offered" = "" ]
  completes parvex out.prm --
  [ "$offered" = "" ]
  in_folder a.prm b.str C.INP d.par notes.txt page.html
  for words in "merged.prm ''" "''" "--conflicts=error -- ''" "--conflicts warn out.prm a.prm ''"; do
    eval "completes parvex $words"
    [ "$offered" = "$(printf '%s\n' C.INP a.prm b.str d.par sub | sort)" ] || { echo "$words: $offered"; return 1; }
  done
  # A name that no parameter file has: any file.
  completes parvex merged.prm n
  [ "$offered" = "notes.txt" ]
}

@test "pagrel: HTML files for -h and the inputs, list files for -f, each with folders; else any" {
  in_folder a.html b.HTM c.txt d.lst e.prm
  for words in "-h ''" "''" "-o out.html -s ''" "-t Title ''"; do
    eval "completes pagrel $words"
    [ "$offered" = "$(printf '%s\n' a.html b.HTM sub | sort)" ] || { echo "$words: $offered"; return 1; }
  done
  completes pagrel -f ''
  [ "$offered" = "$(printf '%s\n' c.txt d.lst sub | sort)" ]
  completes pagrel -o ''
  [ "$offered" = "$(printf '%s\n' a.html b.HTM c.txt d.lst e.prm sub | sort)" ]
  completes pagrel -h e
  [ "$offered" = "e.prm" ]
}

@test "quevkeygen: a file name after -o" {
  completes quevkeygen -o l
  [ "$offered" = "list.txt" ]
  completes quevkeygen -o ''
  [ "$offered" = "$(printf '%s\n' list.txt page.html site 'two words.html' | sort)" ]
}

@test "parvex: PSF files first after --check, then its options still, and paths from OUTPUT on" {
  in_folder sys.psf other.PSF a.prm notes.txt
  for words in "--check ''" "--check = ''" "--conflicts=warn --check ''"; do
    eval "completes parvex $words"
    [ "$offered" = "$(printf '%s\n' other.PSF sub sys.psf | sort)" ] || { echo "$words: $offered"; return 1; }
  done
  completes parvex --check = sy
  [ "$offered" = "sys.psf" ]
  # A name that no PSF has: any file.
  completes parvex --check n
  [ "$offered" = "notes.txt" ]
  completes parvex --check sys.psf --c
  [ "$offered" = "$(printf '%s\n' --check= --conflicts=)" ]
  completes parvex --check = sys.psf --check other.PSF -
  [ "$offered" = "$(printf '%s\n' -- --check= --conflicts= | sort)" ]
  completes parvex --check sys.psf out.prm --c
  [ "$offered" = "" ]
}
