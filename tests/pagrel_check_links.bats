#!/usr/bin/env bats
# Black-box tests of pagrel -c (--check-links): every rewritten link whose target is missing is
# reported, and the document is still written whole.

bats_require_minimum_version 1.5.0

setup() {
  cd "$BATS_TEST_TMPDIR"
  pagrel="$QUEV_BIN/pagrel"
  mkdir -p site/guide/pics site/css out
  : >site/guide/pics/A.png
  : >"site/guide/pics/two words.png"
  : >site/css/site.css
  printf '<h1>Guide</h1>\n<IMG SRC="pics/A.png"><img src=pics/A.png>\n<link rel=stylesheet href="../css/site.css?v=2#top">\n<img src="pics/two%%20words.png">\n' >site/guide/ok.html
  printf '<p><img src="pics/Gone.png"> <img src=pics/a.png>\n<link href="../css/none.css?v=1#x">\n<img src="pics/A.png#frag"></p>\n' >site/guide/bad.html
  # Never checked: a scheme, an empty value, a bare fragment.
  printf '<img src="http://example.org/x.png"><img src="data:,x"><img src=""><img src="#top">\n' >site/guide/other.html
}

@test "-c: each missing target is one line naming the link as written and its input; status 1" {
  run --separate-stderr "$pagrel" -c -o out/all.html site/guide/ok.html site/guide/bad.html
  [ "$status" -eq 1 ]
  [ "$output" = "$(printf 'Processing "site/guide/ok.html" ...\nProcessing "site/guide/bad.html" ...\nDone\n')" ]
  expected='Link target not found: "pics/Gone.png" in "site/guide/bad.html"
Link target not found: "pics/a.png" in "site/guide/bad.html"
Link target not found: "../css/none.css?v=1#x" in "site/guide/bad.html"'
  [ "$stderr" = "$expected" ]

  # The document is the one written without -c.
  "$pagrel" -o out/plain.html site/guide/ok.html site/guide/bad.html
  cmp out/all.html out/plain.html
}

@test "-c with no missing target: status 0 and no line, to a file or to standard output" {
  printf 'site/guide/ok.html\nsite/guide/other.html\n' >list
  run --separate-stderr "$pagrel" --check-links -f list -o out/all.html
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]

  # On standard output, links are resolved from the working folder.
  cd site
  run --separate-stderr "$pagrel" -c guide/ok.html guide/other.html
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  [[ "$output" == *'<img src="guide/pics/two%20words.png">'* ]]
}

@test "-c does not check the header's links, and an input in the list is named as listed" {
  printf '<html><head><link rel="stylesheet" href="missing.css"></head><body>\n' >head.html
  printf 'site\\guide\\bad.html\n' >list
  run --separate-stderr "$pagrel" -c -h head.html -f list
  [ "$status" -eq 1 ]
  [ "${#stderr_lines[@]}" -eq 3 ]
  [ "${stderr_lines[0]}" = 'Link target not found: "pics/Gone.png" in "site/guide/bad.html"' ]
}

@test "--check-links counts only as the whole word" {
  run --separate-stderr "$pagrel" --check site/guide/bad.html
  [ "$status" -eq 1 ]
  [ -z "$output" ]
  [ "${#stderr_lines[@]}" -eq 2 ]
  [ "${stderr_lines[1]}" = "Unknown option -" ]
}

@test "-c: %00 is no zero byte, so a link to FOLDER%00.html names no file and is reported" {
  printf '<img src="pics%%00.html"><img src="pics/A.png%%00">\n' >site/guide/zero.html
  run --separate-stderr "$pagrel" -c -o out/all.html site/guide/zero.html
  [ "$status" -eq 1 ]
  expected='Link target not found: "pics%00.html" in "site/guide/zero.html"
Link target not found: "pics/A.png%00" in "site/guide/zero.html"'
  [ "$stderr" = "$expected" ]
}

@test "of two src values in a tag, the first is rewritten and checked, the second left as written" {
  printf '<img src="pics/A.png" src="pics/Gone.png">\n' >site/guide/two.html
  run --separate-stderr "$pagrel" -c -s site/guide/two.html
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  [[ "$output" == *'<img src="site/guide/pics/A.png" src="pics/Gone.png">'* ]]
}
