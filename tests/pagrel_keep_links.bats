#!/usr/bin/env bats
# Black-box tests of pagrel -k (--keep-links) and --toc: anchors kept, links between the joined
# pages turned into fragments of the document, ids kept unique, and with -c every fragment into a
# joined page checked.

bats_require_minimum_version 1.5.0

setup() {
  cd "$BATS_TEST_TMPDIR"
  pagrel="$QUEV_BIN/pagrel"
  mkdir -p site/guide/pics site/ref out
  : >site/guide/pics/a.png
  : >site/ref/other.html
  printf '<HTML><HEAD><TITLE>Home</TITLE></HEAD><BODY>\n<H1 ID="top">Home</H1>\n<P>See <A HREF="guide/b.html">the guide</A>, <A HREF="guide/b.html#Setup">its setup</A> and <A href="#top">the top</A>.</P>\n</BODY></HTML>\n' >site/index.html
  printf '<html><body><h1>Guide &amp; more</h1>\n<h2 id=Setup>Setup</h2><p id="top">Back <a href="../index.html">home</a>, <a href="#top">up</a>, <a href="../ref/d.html#x">d</a>, <a href="../ref/other.html">other</a>; <img src="pics/a.png"></p>\n</body></html>\n' >site/guide/b.html
  printf '<p>No title, no h1 &amp; <a href="../guide/b.html#top">guide top</a></p>\n' >site/ref/d.html
  inputs=(site/index.html site/guide/b.html site/ref/d.html)
}

# The document of the three pages joined with -k into out/, without its head and table of contents.
joined_pages() {
  cat <<'EOF'
<div id="index.html"></div>

<h1 id="top">Home</h1>
<p>See <a href="#guide/b.html">the guide</a>, <a href="#Setup">its setup</a> and <a href="#top">the top</a>.</p>

<div id="guide/b.html"></div>
<h1>Guide &amp; more</h1>
<h2 id="Setup">Setup</h2><p id="guide/b.html:top">Back <a href="#index.html">home</a>, <a href="#guide/b.html:top">up</a>, <a href="#ref/d.html">d</a>, <a href="../site/ref/other.html">other</a>; <img src="../site/guide/pics/a.png"></p>

<div id="ref/d.html"></div>
<p>No title, no h1 &amp; <a href="#guide/b.html:top">guide top</a></p>
EOF
}

@test "-k: each page starts with its id, links between pages are fragments, a clashing id is prefixed" {
  run --separate-stderr "$pagrel" -k -o out/all.html "${inputs[@]}"
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  [ "$output" = "$(printf 'Processing "site/index.html" ...\nProcessing "site/guide/b.html" ...\nProcessing "site/ref/d.html" ...\nDone\n')" ]
  { printf '<html>\n<head>\n<title>Document</title>\n</head>\n<body>\n'; joined_pages; printf '</body>\n</html>\n'; } >expected
  cmp expected out/all.html

  # --keep-links is the same option; the list (here a pipe, read once) gives the same names.
  printf '%s\n' "${inputs[@]}" | "$pagrel" --keep-links -f - -o out/listed.html
  cmp expected out/listed.html
  # With --keep-styles too, whose head pass reads the piped list first (the pages hold no styles).
  printf '%s\n' "${inputs[@]}" | "$pagrel" -k --keep-styles -f - -o out/styled.html
  cmp expected out/styled.html
}

@test "--toc: after the head, each joined page by its title, its first h1 or its name" {
  toc='<nav><ul>
<li><a href="#index.html">Home</a></li>
<li><a href="#guide/b.html">Guide &amp; more</a></li>
<li><a href="#ref/d.html">site/ref/d.html</a></li>
</ul></nav>'
  printf '<html><head><title>Book</title></head><body>\n' >head.html
  run --separate-stderr "$pagrel" -k --toc -h head.html -o out/all.html "${inputs[@]}"
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  { cat head.html; printf '%s\n' "$toc"; joined_pages; printf '</body>\n</html>\n'; } >expected
  cmp expected out/all.html

  # Stripped, the contents and the start elements have no line breaks either.
  run --separate-stderr "$pagrel" -s -k --toc "${inputs[@]}"
  [ "$status" -eq 0 ]
  [[ "$output" == '<html><head><title>Document</title></head><body><nav><ul><li><a href="#index.html">Home</a></li><li>'*'</ul></nav><div id="index.html"></div><h1 id="top">Home</h1>'* ]]
  [ "${#lines[@]}" -eq 1 ]
}

@test "-k -c: a fragment its page lacks is reported like a missing file and leads to the page's start" {
  run --separate-stderr "$pagrel" -k -c -o out/all.html "${inputs[@]}"
  [ "$status" -eq 1 ]
  [ "$stderr" = 'Link target not found: "../ref/d.html#x" in "site/guide/b.html"' ]
  "$pagrel" -k -o out/plain.html "${inputs[@]}"
  cmp out/all.html out/plain.html

  # A bare fragment that its page lacks is checked too; "#" and "#top" need no element.
  printf '<p id="here"><a href="#here">a</a> <a href="#gone">b</a> <a href="#">c</a> <a href="#top">d</a>\n' >site/self.html
  run --separate-stderr "$pagrel" -k -c site/self.html
  [ "$status" -eq 1 ]
  [ "$stderr" = 'Link target not found: "#gone" in "site/self.html"' ]

  # Without -k, anchors are left out and fragments are not checked: as before.
  run --separate-stderr "$pagrel" -c site/self.html site/guide/b.html
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  [[ "$output" != *'<a '* ]]
}

@test "-k: an input that cannot be read is no joined page, and links to it stay links to the file" {
  chmod 0711 "$BATS_TEST_TMPDIR"
  chmod -R a+rX site
  chmod 0600 site/guide/b.html
  mkdir -m 0777 shared
  # nobody may not reach the build folder: a copy of pagrel (which loads no library of it) runs.
  bin=$(mktemp -d /tmp/pagrel-nobody-XXXXXX)
  cp "$pagrel" "$bin/"
  chmod -R a+rX "$bin"
  run --separate-stderr setpriv --reuid=nobody --regid=nogroup --clear-groups \
    "$bin/pagrel" -k --toc -o shared/all.html site/index.html site/guide/b.html
  rm -rf "$bin"
  [ "$status" -eq 1 ]
  [ "$stderr" = "File not found" ]
  grep -qF '<a href="../site/guide/b.html">the guide</a>, <a href="../site/guide/b.html#Setup">its setup</a>' shared/all.html
  grep -qF '<nav><ul>
<li><a href="#index.html">Home</a></li>
</ul></nav>' shared/all.html
  [ "$(grep -c '<div id=' shared/all.html)" -eq 1 ]
}

@test "option errors: --toc without -k, and the long options only as whole words" {
  run --separate-stderr "$pagrel" --toc -o out/all.html "${inputs[@]}"
  [ "$status" -eq 1 ]
  [ -z "$output" ]
  [ "$stderr" = "The table of contents (--toc) needs --keep-links" ]
  [ ! -e out/all.html ]
  for arg in --keep --keep-links=1 --to --toc=yes; do
    run --separate-stderr "$pagrel" -k "$arg" "${inputs[@]}"
    [ "$status" -eq 1 ]
    [ -z "$output" ]
    [ "${#stderr_lines[@]}" -eq 2 ]
    [ "${stderr_lines[1]}" = "Unknown option -" ]
  done
}
