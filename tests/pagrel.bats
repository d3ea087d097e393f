#!/usr/bin/env bats
# Black-box tests of pagrel: the built program, run as a user would, in a fresh directory.

bats_require_minimum_version 1.5.0

setup() {
  cd "$BATS_TEST_TMPDIR"
  pagrel="$QUEV_BIN/pagrel"
  mkdir -p docs out
  printf '<HTML><HEAD><TITLE>One</TITLE></HEAD><BODY>\n<P>one <IMG SRC="pics/a.png"></P>\n</BODY></HTML>\n' >docs/one.html
  printf '<p>two</p>\n' >two.html
}

head_of() { printf '<html>\n<head>\n<title>%s</title>\n</head>\n<body>\n' "$1"; }
foot() { printf '</body>\n</html>\n'; }

@test "no arguments: the banner on standard error, status 0, nothing written" {
  run bash -c '"$0" >stdout.txt 2>stderr.txt' "$pagrel"
  [ "$status" -eq 0 ]
  [ ! -s stdout.txt ]
  printf '\nPagrel 1.0\nCopyright (C) 2026 The Quev Tools authors\n\nUsage: pagrel -f[FILE_LIST] -h[HEADER_FILE] -o[OUTPUT_FILE]\n               -t[TITLE] -s INPUT ...\n\n f -> input file list\n h -> header file\n o -> output file name\n s -> strip LF and CR\n t -> document title\n\n' >expected
  cmp expected stderr.txt
  rm stdout.txt stderr.txt expected
  [ "$(ls)" = "$(printf 'docs\nout\ntwo.html')" ]
}

@test "option errors: getopt's diagnostic, then the letter, status 1, no output file" {
  for args in "-x two.html" "-o out.html two.html -t" "-o out.html -q two.html"; do
    run --separate-stderr "$pagrel" $args
    [ "$status" -eq 1 ]
    [ -z "$output" ]
    [ ! -e out.html ]
    [ "${#stderr_lines[@]}" -eq 2 ]
    letter=$(printf '%s' "$args" | grep -o -- '-[xqt]' | tr -d -)
    [[ "${stderr_lines[0]}" == *"-- '$letter'" ]]
    [ "${stderr_lines[1]}" = "Unknown option $letter" ]
  done
}

@test "--help and --version: on standard output, status 0, nothing else done" {
  run --separate-stderr "$pagrel" -o out/all.html --help two.html
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  [ "${lines[0]}" = "Usage: pagrel [OPTION]... [INPUT]..." ]
  [[ "$output" == *"  -t TITLE "*" --help "*" --version "* ]]
  [ -z "$(ls -A out)" ]

  run --separate-stderr "$pagrel" two.html --version
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  [ "${lines[0]}" = "pagrel (Quev Tools) 1.0" ]
}

@test "--help and --version count only as whole arguments" {
  # Abbreviated, with a value, or unknown: getopt's diagnostic, then the usual line for '-'.
  for arg in --he --vers --help=x --version=1 --verbose --keep --keep-styles=x; do
    run --separate-stderr "$pagrel" -o out/all.html "$arg" two.html
    [ "$status" -eq 1 ]
    [ -z "$output" ]
    [ "${#stderr_lines[@]}" -eq 2 ]
    [[ "${stderr_lines[0]}" == *"'--"* ]]
    [ "${stderr_lines[1]}" = "Unknown option -" ]
    [ -z "$(ls -A out)" ]
  done

  # The value of an option, or an operand after "--", is no option.
  "$pagrel" -t --help two.html >actual
  grep -q '<title>--help</title>' actual
  run --separate-stderr "$pagrel" -- --version
  [ "$status" -eq 1 ]
  [ "$stderr" = "File not found" ]
}

@test "command-line failures before anything is written" {
  run --separate-stderr "$pagrel" -s
  [ "$status" -eq 1 ]
  [ "$stderr" = "Missing files to concatenate" ]
  [ -z "$output" ]

  run --separate-stderr "$pagrel" -f nolist.txt -o out.html two.html
  [ "$status" -eq 1 ]
  [ "$stderr" = "Unable to open the input file list" ]
  [ ! -e out.html ]

  run --separate-stderr "$pagrel" -o nodir/out.html two.html
  [ "$status" -eq 1 ]
  [ "$stderr" = "Unable to open the output file" ]
  [ -z "$output" ]
}

@test "without -o standard output carries the document and nothing else" {
  run --separate-stderr "$pagrel" -t Manual docs/one.html two.html
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  { head_of Manual; printf '\n<p>one <img src="docs/pics/a.png"></p>\n\n<p>two</p>\n'; foot; } >expected
  "$pagrel" -t Manual docs/one.html two.html >actual
  cmp expected actual
}

@test "with -o: a Processing line per input, Done and an empty line; links relative to the output" {
  run bash -c '"$0" -o out/all.html docs/one.html two.html >stdout.txt 2>stderr.txt' "$pagrel"
  [ "$status" -eq 0 ]
  [ ! -s stderr.txt ]
  printf 'Processing "docs/one.html" ...\nProcessing "two.html" ...\nDone\n\n' >expected
  cmp expected stdout.txt
  { head_of Document; printf '\n<p>one <img src="../docs/pics/a.png"></p>\n\n<p>two</p>\n'; foot; } >expected
  cmp expected out/all.html
}

@test "a missing input: message, the run goes on with the whole document, status 1" {
  run --separate-stderr "$pagrel" -o out/all.html missing.html two.html
  [ "$status" -eq 1 ]
  [ "$stderr" = "File not found" ]
  [ "$output" = "$(printf 'Processing "missing.html" ...\nProcessing "two.html" ...\nDone')" ]
  { head_of Document; printf '<p>two</p>\n'; foot; } >expected
  cmp expected out/all.html

  run --separate-stderr "$pagrel" missing.html
  [ "$status" -eq 1 ]
  [ "$output" = "$(head_of Document; foot)" ]
}

@test "the list: CR LF and blank lines, backslashes, entries before operands" {
  mkdir sub
  printf '<p>sub</p>' >sub/page.html
  printf '<p>literal</p>' >'sub\page.html'
  printf 'two.html\r\n\r\n\nsub\\page.html\r\n\ndocs/one.html' >list.txt
  run --separate-stderr "$pagrel" -f list.txt -o out/all.html 'sub\page.html'
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  expected_lines='Processing "two.html" ...
Processing "sub/page.html" ...
Processing "docs/one.html" ...
Processing "sub\page.html" ...
Done'
  [ "$output" = "$expected_lines" ]
  { head_of Document
    printf '<p>two</p>\n<p>sub</p>\n<p>one <img src="../docs/pics/a.png"></p>\n\n<p>literal</p>'
    foot; } >expected
  cmp expected out/all.html
}

@test "an empty list and no operands: head and footer only" {
  : >empty.txt
  run --separate-stderr "$pagrel" -f empty.txt
  [ "$status" -eq 0 ]
  [ "$output" = "$(head_of Document; foot)" ]
}

@test "list lines: 1023 characters are a name, a longer line is skipped with a message" {
  dir=$(printf 'd%.0s' {1..200})
  mkdir -p "$dir/$dir/$dir/$dir/$dir"
  name="$dir/$dir/$dir/$dir/$dir/$(printf 'n%.0s' {1..13}).html" # 5*201 + 18 = 1023
  [ "${#name}" -eq 1023 ]
  printf '<p>deep</p>' >"$name"
  printf '%s\r\n%sx.html\ntwo.html\n' "$name" "${name%.html}" >list.txt
  run --separate-stderr "$pagrel" -f list.txt
  [ "$status" -eq 1 ]
  [ "$stderr" = "Name too long in the input file list, skipped" ]
  [ "$output" = "$(head_of Document; printf '<p>deep</p><p>two</p>\n'; foot)" ]
}

@test "-h copies the header byte for byte and ignores the title; -s drops its CR and LF" {
  printf '<html>\r\n<head><title>Own</title></head>\0\n<body>\n' >header.html
  "$pagrel" -h header.html -t Unused two.html >actual
  { cat header.html; printf '<p>two</p>\n'; foot; } >expected
  cmp expected actual

  "$pagrel" -s -h header.html docs/one.html >actual
  printf '<html><head><title>Own</title></head>\0<body><p>one <img src="docs/pics/a.png"></p></body></html>' >expected
  cmp expected actual
}

@test "-s without -h: the short head, no CR or LF from any input" {
  printf 'a\r\nb\r\n' >crlf.html
  "$pagrel" -s -t T crlf.html two.html >actual
  printf '<html><head><title>T</title></head><body>ab<p>two</p></body></html>' >expected
  cmp expected actual
}

@test "a failed run leaves an existing output as it was, makes none, and leaves no temporary file" {
  head -c 300000 /dev/zero | tr '\0' x >big.html
  # Each case: the command line, then its message. The file-size limit is not trapped here:
  # pagrel itself must turn it into a write error.
  cases=(
    "-h missing.html -o out/all.html two.html|Unable to open the header file"
    "-h docs -o out/all.html two.html|Unable to read the header file"
    "-o out/all.html big.html two.html|Unable to write the output"
  )
  for existing in no yes; do
    if [ "$existing" = yes ]; then printf 'old' >out/all.html; fi
    for case in "${cases[@]}"; do
      run --separate-stderr bash -c 'ulimit -f 64; exec "$0" $1' "$pagrel" "${case%%|*}"
      [ "$status" -eq 1 ]
      [ "$stderr" = "${case#*|}" ]
      if [ "$existing" = yes ]; then
        [ "$(cat out/all.html)" = old ]
        [ "$(ls -A out)" = all.html ]
      else
        [ -z "$(ls -A out)" ]
      fi
    done
  done
}

@test "a finished run replaces the output whole and keeps its permissions" {
  printf 'old and longer than the new document will be %.0s' {1..20} >out/all.html
  chmod 640 out/all.html
  run --separate-stderr "$pagrel" -o out/all.html missing.html two.html
  [ "$status" -eq 1 ]
  [ "$stderr" = "File not found" ]
  { head_of Document; printf '<p>two</p>\n'; foot; } >expected
  cmp expected out/all.html
  [ "$(stat -c %a out/all.html)" = 640 ]
  [ "$(ls -A out)" = all.html ]
}

@test "an output that is a FIFO is written into, not replaced" {
  mkfifo out/fifo
  cat out/fifo >received &
  run --separate-stderr "$pagrel" -o out/fifo two.html
  wait
  [ "$status" -eq 0 ]
  [ -p out/fifo ]
  { head_of Document; printf '<p>two</p>\n'; foot; } >expected
  cmp expected received
  [ "$(ls -A out)" = fifo ]
}

@test "an output that is an input, the header or the list is refused before anything is written" {
  printf 'old' >out/all.html
  ln out/all.html hard.html
  ln -s out/all.html link.html
  printf 'two.html\nout\\all.html\n' >list.txt
  cases=(
    "-o out/all.html two.html out/all.html|The output file is also the input \"out/all.html\""
    "-o out/all.html hard.html|The output file is also the input \"hard.html\""
    "-o link.html two.html out/all.html|The output file is also the input \"out/all.html\""
    "-o out/all.html two.html link.html|The output file is also the input \"link.html\""
    "-h out/all.html -o out/all.html two.html|The output file is also the header file"
    "-f out/all.html -o out/all.html two.html|The output file is also the input file list"
    "-f list.txt -o out/all.html two.html|The output file is also the input \"out/all.html\""
  )
  for case in "${cases[@]}"; do
    eval "args=(${case%%|*})"
    run --separate-stderr timeout 10 "$pagrel" "${args[@]}"
    [ "$status" -eq 1 ]
    [ "$stderr" = "${case#*|}" ]
    [ -z "$output" ]
    [ "$(cat out/all.html)" = old ]
    [ "$(ls -A out)" = all.html ]
  done

  # A list read from a pipe cannot be read ahead: its names are checked as they come, and the
  # run ends at the clash with the output still as it was.
  run --separate-stderr bash -c 'cat list.txt | timeout 10 "$0" -f /dev/stdin -o out/all.html' "$pagrel"
  [ "$status" -eq 1 ]
  [ "$stderr" = 'The output file is also the input "out/all.html"' ]
  [ "$(cat out/all.html)" = old ]
  [ "$(ls -A out)" = all.html ]
}

@test "-f - reads the list from standard input, before the operands" {
  printf 'docs/one.html\n' >list.txt
  { head_of Document; printf '\n<p>one <img src="docs/pics/a.png"></p>\n\n<p>two</p>\n'; foot; } >expected
  run --separate-stderr bash -c 'cat list.txt | "$0" -f - two.html >actual' "$pagrel"
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  cmp expected actual

  # A list on standard input that can be read ahead is checked against the output like any.
  printf 'old' >out/all.html
  run --separate-stderr bash -c '"$0" -f - -o out/all.html two.html <list.txt' "$pagrel"
  [ "$status" -eq 0 ]
  [ "$output" = "$(printf 'Processing "docs/one.html" ...\nProcessing "two.html" ...\nDone')" ]
  printf 'out/all.html\n' >list.txt
  run --separate-stderr bash -c '"$0" -f - -o out/all.html two.html <list.txt' "$pagrel"
  [ "$status" -eq 1 ]
  [ "$stderr" = 'The output file is also the input "out/all.html"' ]
  [ -z "$output" ]
}

@test "-f - reads the list from where standard input stands, whether or not the output exists" {
  printf 'skipped.html\ndocs/one.html\n' >list.txt
  { head_of Document; printf '\n<p>one <img src="../docs/pics/a.png"></p>\n\n'; foot; } >expected
  # The second run finds the output there and reads the list ahead for its checks: it must
  # come back to where standard input stood, not to the list's first line.
  for round in first second; do
    run --separate-stderr bash -c '{ read -r _; "$0" -f - -o out/all.html; } <list.txt' "$pagrel"
    [ "$status" -eq 0 ]
    [ -z "$stderr" ]
    [ "$output" = "$(printf 'Processing "docs/one.html" ...\nDone')" ]
    cmp expected out/all.html
  done
}

@test "a list that is a folder, or on a closed standard input, is refused before anything is written" {
  mkdir pages
  printf 'old' >out/book.html
  # The list, and what the shell does with standard input.
  for case in "pages|" "-|<&-" "/dev/stdin|<&-"; do
    for target in out/book.html out/new.html; do
      run --separate-stderr bash -c '"$0" -f "$1" -o "$2" two.html '"${case#*|}" "$pagrel" "${case%%|*}" "$target"
      [ "$status" -eq 1 ]
      [ "$stderr" = "Unable to read the input file list" ]
      [ -z "$output" ]
      [ "$(cat out/book.html)" = old ]
      [ "$(ls -A out)" = book.html ]
    done
  done
  run --separate-stderr "$pagrel" -f pages two.html
  [ "$status" -eq 1 ]
  [ "$stderr" = "Unable to read the input file list" ]
  [ -z "$output" ]
}

@test "a list line holding a NUL byte is reported like a missing input and skipped" {
  printf '<p>a</p>' >a.html
  printf 'a.html\0evil\ntwo.html\n' >list.txt
  run --separate-stderr "$pagrel" -f list.txt -o out/all.html
  [ "$status" -eq 1 ]
  [ "$stderr" = "File not found" ]
  [ "$output" = "$(printf 'Processing "two.html" ...\nDone')" ]
  { head_of Document; printf '<p>two</p>\n'; foot; } >expected
  cmp expected out/all.html
}

@test "with standard output closed, the progress lines do not go into the document" {
  # Enough inputs for the progress lines to fill a stdio buffer before the run ends.
  inputs=()
  for i in {1..300}; do inputs+=(two.html); done
  run bash -c '"$0" -o out/all.html "$@" >&-' "$pagrel" "${inputs[@]}"
  [ "$status" -eq 0 ]
  { head_of Document; printf '<p>two</p>\n%.0s' {1..300}; foot; } >expected
  cmp expected out/all.html
}

@test "an option given twice takes its last value" {
  "$pagrel" -t First -t Second two.html >actual
  grep -q '<title>Second</title>' actual
  ! grep -q First actual
}

@test "a document that cannot be written is a failure, without Done" {
  run --separate-stderr "$pagrel" -o /dev/full two.html
  [ "$status" -eq 1 ]
  [ "$stderr" = "Unable to write the output" ]
  [ "$output" = 'Processing "two.html" ...' ]

  # A document for standard output that is closed or full goes nowhere: a failure.
  for output in '>/dev/full' '>&-'; do
    run --separate-stderr bash -c "\"\$0\" two.html $output" "$pagrel"
    [ "$status" -eq 1 ]
    [ "$stderr" = "Unable to write the output" ]
  done

  # A file that reaches its size limit: the truncated document is removed.
  head -c 300000 /dev/zero | tr '\0' x >big.html
  run --separate-stderr bash -c 'trap "" XFSZ; ulimit -f 64; exec "$0" -o out/all.html big.html' "$pagrel"
  [ "$status" -eq 1 ]
  [ "$stderr" = "Unable to write the output" ]
  [ ! -e out/all.html ]
}

@test "an input that is standard output's file or a directory is reported and skipped" {
  run --separate-stderr bash -c 'timeout 10 "$0" two.html all.html >all.html' "$pagrel"
  [ "$status" -eq 1 ]
  [ "$stderr" = "Input file is the output file, skipped" ]
  { head_of Document; printf '<p>two</p>\n'; foot; } >expected
  cmp expected all.html

  run --separate-stderr "$pagrel" docs two.html
  [ "$status" -eq 1 ]
  [ "$stderr" = "Unable to read the input file" ]
  [ "$output" = "$(head_of Document; printf '<p>two</p>\n'; foot)" ]
}

@test "a working directory too long for its buffer ends the run before any output" {
  dir=$(printf 'w%.0s' {1..250})
  mkdir -p "$dir/$dir/$dir/$dir/$dir"
  cp two.html "$dir/$dir/$dir/$dir/$dir/"
  cd "$dir/$dir/$dir/$dir/$dir"
  run --separate-stderr "$pagrel" two.html
  [ "$status" -eq 1 ]
  [ "$stderr" = "The working directory name is too long" ]
  [ -z "$output" ]

  printf 'old' >all.html
  run --separate-stderr "$pagrel" -o all.html two.html
  [ "$status" -eq 1 ]
  [ "$stderr" = "The working directory name is too long" ]
  [ "$(cat all.html)" = old ]
  [ "$(ls -A)" = "$(printf 'all.html\ntwo.html')" ]
}

@test "a working directory that has been removed ends the run before any output" {
  mkdir gone
  cd gone
  rmdir "$BATS_TEST_TMPDIR/gone"
  run --separate-stderr "$pagrel" "$BATS_TEST_TMPDIR/two.html"
  [ "$status" -eq 1 ]
  [ "$stderr" = "Unable to read the working directory" ]
  [ -z "$output" ]
}

@test "an output directory too long for its buffer ends the run before any output" {
  dir=$(printf 'o%.0s' {1..250})
  mkdir -p "out/$dir/$dir/$dir/$dir/$dir"
  run --separate-stderr "$pagrel" -o "out/$dir/$dir/$dir/$dir/$dir/all.html" two.html
  [ "$status" -eq 1 ]
  [ "$stderr" = "The output directory name is too long" ]
  [ -z "$output" ]
  [ -z "$(ls -A "out/$dir/$dir/$dir/$dir/$dir")" ]
}

@test "long links and deep directories: rewritten when they fit, unchanged when they do not" {
  deep=$(printf 'd/%.0s' {1..300})
  mkdir -p "$deep"
  v200=$(printf 'v%.0s' {1..200})
  v1000=$(printf 'v%.0s' {1..1000})
  printf '<IMG SRC="%s"><IMG SRC="x.png"><IMG SRC="%s">' "$v200" "$v1000" >two.html
  run --separate-stderr "$pagrel" -o "${deep}all.html" two.html
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  climb=$(printf '../%.0s' {1..300})
  printf '<img src="%s"><img src="%sx.png"><img src="%s">' "$v200" "$climb" "$v1000" >expected
  grep -qF -f expected "${deep}all.html"
}

@test "a tag longer than 1024 characters is reported, then passed on unchanged or left out whole" {
  long=$(printf 'V%.0s' {1..1100})
  printf '<P TITLE="%s">after<A HREF="%s">next</A><HEAD><META NAME="%s"></HEAD>end' \
    "$long" "$long" "$long" >long-tag.html
  printf '<svg><PATH D="%s"/>\n<IMG SRC="x.png"></svg>' "$long" >svg.html
  run --separate-stderr "$pagrel" -s long-tag.html svg.html
  [ "$status" -eq 0 ]
  [ "$stderr" = "$(printf 'Tag buffer overflown\n%.0s' 1 2 3 4)" ]
  [ "$output" = "$(printf '<html><head><title>Document</title></head><body><P TITLE="%s">afternextend<svg><PATH D="%s"/><img src="x.png"></svg></body></html>' "$long" "$long")" ]
}

@test "--keep-styles: the heads' stylesheets once each, rebased, with the declared set and DOCTYPE" {
  mkdir -p site/a site/css
  printf 'p{}' >site/css/s.css
  printf '%s\n' '<!DOCTYPE html>' '<html><head><meta charset="UTF-8"><title>One</title>' \
    '<link rel="stylesheet" href="../css/s.css"><script>if (a<b) x();</script>' \
    '<STYLE>p { background: url(bg.png) }</STYLE></head><body><p>one</p></body></html>' >site/a/one.html
  printf '%s\n' '<!doctype html><html><head>' \
    '<meta http-equiv="Content-Type" content="text/html; charset=utf-8">' \
    '<LINK REL=Stylesheet HREF="css/s.css"><link rel=icon href=i.png>' \
    '<style>p { background: url(bg.png) }</style></head><body><p>two</p></body></html>' >site/two.html
  printf '<html><head><meta charset="iso-8859-1"></head><body><p>three</p></body></html>\n' >site/three.html
  body='\n<p>one</p>\n<p>two</p>\n'
  # Two inputs that agree: DOCTYPE, the set, each sheet once (the same held content read from
  # another folder is another sheet), rebased from the output's folder.
  { printf '<!DOCTYPE html>\n<html>\n<head>\n<meta charset="UTF-8">\n<title>Document</title>\n'
    printf '<link rel="stylesheet" href="../site/css/s.css">\n'
    printf '<style>p { background: url(../site/a/bg.png) }</style>\n'
    printf '<style>p { background: url(../site/bg.png) }</style>\n</head>\n<body>\n'
    printf "$body"; foot; } >expected
  run --separate-stderr "$pagrel" --keep-styles -o out/all.html site/a/one.html site/two.html site/a/one.html
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  { head -n 10 expected; printf "$body"'\n<p>one</p>\n'; foot; } | cmp - out/all.html

  # A list from a pipe is read twice all the same; strip mode strips the head too.
  printf 'site/a/one.html\nsite/two.html\n' | "$pagrel" --keep-styles -s -f - -o out/s.html >/dev/null
  tr -d '\n' <expected | cmp - out/s.html

  # An input without a DOCTYPE, and sets that differ: neither is declared.
  run --separate-stderr "$pagrel" --keep-styles site/a/one.html site/three.html
  [ "$status" -eq 0 ]
  [ "${lines[0]}" = '<html>' ]
  [ "${lines[2]}" = '<title>Document</title>' ]

  # With -h the header stands as written.
  printf '<html><head><title>H</title></head><body>\n' >head.html
  "$pagrel" --keep-styles -h head.html site/two.html >actual
  { cat head.html; printf '<p>two</p>\n'; foot; } | cmp - actual

  # -c checks the kept sheets' links too (bg.png was never there).
  rm site/css/s.css
  run --separate-stderr "$pagrel" -c --keep-styles -o out/all.html site/two.html
  [ "$status" -eq 1 ]
  [ "$stderr" = 'Link target not found: "css/s.css" in "site/two.html"
Link target not found: "bg.png" in "site/two.html"' ]
}
