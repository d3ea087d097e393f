#!/usr/bin/env bats
# The joined document read as a user reads it: loaded in headless Chromium, every image,
# stylesheet, background and poster that its pages name by relative links must load from the
# output's folder, with -h and, without it, with --keep-styles.

bats_require_minimum_version 1.5.0

# A 1x1 PNG.
png() { printf '%s' 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==' | base64 -d >"$1"; }
# A 4x4 PNG: still wider than nothing when a srcset shows it at a density of 2 or 3.
png4() { printf '%s' 'iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAD0lEQVR4nGNgaPiPQMRxAF7CF/FUdRSEAAAAAElFTkSuQmCC' | base64 -d >"$1"; }

setup() {
  cd "$BATS_TEST_TMPDIR"
  pagrel="$QUEV_BIN/pagrel"
  chromium=$(command -v chromium || command -v chromium-browser || true)
  [ -n "$chromium" ] || {
    echo "chromium is not installed (./build.sh test installs it)" >&2
    return 1
  }

  # A site of pages in three folders; each names images and stylesheets by relative links, as
  # the pages stand in their own folders. Upper-case letters in file names must survive. Every
  # page declares a DOCTYPE and UTF-8.
  mkdir -p site/pics site/css site/guide/pics site/guide/sub site/ref/Img out/doc
  png site/pics/logo.png
  png site/guide/pics/W.png
  png site/ref/Img/Chart.PNG
  printf 'body { margin: 0 }\n' >site/css/site.css
  printf 'p { color: rgb(1, 2, 3) }\n' >site/css/guide.css
  printf 'h1 { color: rgb(4, 5, 6) }\n' >site/css/head.css
  local top='<!DOCTYPE html>\n<html><head><meta charset="utf-8">'
  printf "$top"'<TITLE>Home</TITLE></HEAD><BODY>\n<IMG SRC="pics/logo.png" ALT="Logo">\n</BODY></HTML>\n' >site/index.html
  # Stylesheets in the heads: the same one linked from two folders, and one held.
  printf "$top"'<link rel="stylesheet" href="../css/head.css"></head><body>\n<p>Guide’s <img src=pics/W.png alt=W></p>\n</body></html>\n' >site/guide/b.html
  printf "$top"'</head><body>\n<LINK REL="stylesheet" HREF="../../css/guide.css">\n<img src = "../../pics/logo.png"><img src=../pics/W.png>\n</body></html>\n' >site/guide/sub/c.html
  printf "$top"'<LINK REL=STYLESHEET HREF="../css/head.css"><style>.held { background: url(Img/Held.png) }</style></head><body>\n<p><img src='"'"'Img/Chart.PNG'"'"'> <img src="../pics/logo.png"/></p>\n</body></html>\n' >site/ref/d.html
  png site/ref/Img/Held.png
  # A page with an inline script that compares with '<' and '>', and an image commented out:
  # the script must run and the image must not load, although its file is there.
  png site/ref/Img/Old.png
  cat >site/ref/e.html <<'EOF'
<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body>
<!-- <img src="Img/Old.png"> -->
<script>
var n = 2;
if (n < 3 && n > 1) document.write('<p id="inline">' + 'inline script ran</p>');
</script>
</body></html>
EOF
  # Links beyond the first src or href of a tag: a srcset, a poster and CSS backgrounds; the
  # held stylesheet gives the second div its background.
  png4 site/ref/Img/Big.png
  png4 site/ref/Img/Big2.png
  png site/ref/Img/Poster.png
  png site/ref/Img/Bg.png
  printf '%s\n' '<!DOCTYPE html>' '<html><head><meta charset="UTF-8"></head><body>' \
    '<img srcset="Img/Big.png 1x, Img/Big2.png 2x" alt="srcset">' \
    '<video poster="Img/Poster.png"></video>' \
    "<div style=\"width: 1px; height: 1px; background: url('Img/Bg.png')\"></div>" \
    '<div class="held" style="width: 1px; height: 1px"></div>' \
    '</body></html>' >site/ref/f.html

  # The last page counts, once the document has loaded, what loaded and what failed, and writes
  # the counts into the page, where --dump-dom shows them. A background or poster fires no event
  # of its own: its URL, as the browser resolved it, is loaded once more as an image.
  cat >site/count.html <<'EOF'
<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body>
<script>
function probe(url) {
  return new Promise(function (done) {
    var image = new Image();
    image.onload = function () { done(0); };
    image.onerror = function () { done(1); };
    image.src = url;
  });
}
window.addEventListener('load', function () {
  var images = [0, 0], sheets = [0, 0], urls = [];
  for (var i = 0; i < document.images.length; i++) {
    images[document.images[i].naturalWidth > 0 ? 0 : 1]++;
  }
  document.querySelectorAll('link[rel~="stylesheet" i]').forEach(function (l) {
    sheets[l.sheet ? 0 : 1]++;
  });
  document.querySelectorAll('body *').forEach(function (e) {
    var m = /url\("([^"]*)"\)/.exec(getComputedStyle(e).backgroundImage);
    if (m) urls.push(m[1]);
  });
  document.querySelectorAll('video[poster]').forEach(function (v) { urls.push(v.poster); });
  Promise.all(urls.map(probe)).then(function (failed) {
    var bad = failed.filter(function (f) { return f; }).length;
    var result = document.createElement('pre');
    result.id = 'result';
    result.textContent = 'images ' + images[0] + ' loaded ' + images[1] + ' failed, ' +
        'stylesheets ' + sheets[0] + ' loaded ' + sheets[1] + ' failed, ' +
        'backgrounds and posters ' + (urls.length - bad) + ' loaded ' + bad + ' failed, ' +
        document.characterSet + ', ' + document.compatMode + ', ' +
        (document.body.textContent.indexOf('Guide\u2019s') >= 0 ? 'text intact' : 'text garbled');
    document.body.appendChild(result);
  });
});
</script>
</body></html>
EOF
  pages=(site/index.html site/guide/b.html site/guide/sub/c.html site/ref/d.html site/ref/e.html
    site/ref/f.html site/count.html)

  # The header is copied as it stands: its links are written from the output's folder.
  cat >head.html <<'EOF'
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Joined</title>
<link rel="stylesheet" href="../../site/css/site.css">
</head><body>
EOF
}

# Loads out/doc/all.html in Chromium and prints the line of counts.
counts() {
  local profile
  profile=$(mktemp -d)
  run --separate-stderr timeout 60 "$chromium" --headless --no-sandbox --disable-gpu \
    --user-data-dir="$profile" --virtual-time-budget=5000 --dump-dom \
    "file://$BATS_TEST_TMPDIR/out/doc/all.html"
  rm -rf "$profile"
  [ "$status" -eq 0 ]
  [[ "$output" == *'<p id="inline">inline script ran</p>'* ]] || {
    echo "the inline script did not run" >&2
    return 1
  }
  grep -o '<pre id="result">[^<]*</pre>' <<<"$output" || echo "no result in the page"
}

@test "the joined document loads every image and stylesheet of its pages in Chromium" {
  run --separate-stderr "$pagrel" -h head.html -o out/doc/all.html "${pages[@]}"
  [ "$status" -eq 0 ]
  grep -qF '<img src=../../site/guide/pics/W.png alt=w>' out/doc/all.html
  # Seven images (the srcset one included, not the one commented out), the header's stylesheet
  # and the one a page links from its body (those of the pages' heads are left out with them), a
  # background and a poster; the held style's background is lost with its head.
  result=$(counts)
  [ "$result" = '<pre id="result">images 7 loaded 0 failed, stylesheets 2 loaded 0 failed, backgrounds and posters 2 loaded 0 failed, UTF-8, CSS1Compat, text intact</pre>' ] || {
    echo "$result" >&2
    return 1
  }
}

@test "with --keep-styles the heads' stylesheets, character set and DOCTYPE are kept, once" {
  run --separate-stderr "$pagrel" --keep-styles -o out/doc/all.html "${pages[@]}"
  [ "$status" -eq 0 ]
  [ "$(grep -c 'head.css' out/doc/all.html)" -eq 1 ]
  # The body's stylesheet and the heads' one linked twice, kept once; the held style gives the
  # second div its background; the document is UTF-8 and in standards mode.
  result=$(counts)
  [ "$result" = '<pre id="result">images 7 loaded 0 failed, stylesheets 2 loaded 0 failed, backgrounds and posters 3 loaded 0 failed, UTF-8, CSS1Compat, text intact</pre>' ] || {
    echo "$result" >&2
    return 1
  }

  # Without the option the generated head has neither: the page is in quirks mode (Chromium
  # guesses UTF-8 for a local file; the declared set is checked in pagrel.bats).
  run --separate-stderr "$pagrel" -o out/doc/all.html "${pages[@]}"
  [ "$status" -eq 0 ]
  result=$(counts)
  [ "$result" = '<pre id="result">images 7 loaded 0 failed, stylesheets 1 loaded 0 failed, backgrounds and posters 2 loaded 0 failed, UTF-8, BackCompat, text intact</pre>' ] || {
    echo "$result" >&2
    return 1
  }
}

# A site of three pages in three folders that link each other: page to page, page to a fragment
# of another page, within a page, and to ids that two or three pages share.
link_site() {
  mkdir -p links/guide links/ref
  cat >links/index.html <<'EOF'
<html><head><title>Start</title></head><body>
<h1 id="intro">Start</h1>
<p>Read <a href="guide/setup.html">the setup</a>, <A HREF="guide/setup.html#install">how to install</A>,
<a href="#intro">this page's top</a>, <a href="ref/api.html#intro">the API's intro</a> and
<a href="https://example.org/">the project's site</a>.</p>
</body></html>
EOF
  cat >links/guide/setup.html <<'EOF'
<html><head><title>Setup</title></head><body>
<p id="intro">Setup. <a href="#intro">Again</a>, <a href="../index.html#intro">the start</a>,
<a href="../ref/api.html">the API</a>.</p>
<h2 id="install">Install</h2>
<label for="intro">Shared id</label>
</body></html>
EOF
  cat >links/ref/api.html <<'EOF'
<html><body>
<h1 id=intro>API</h1>
<p><a name="calls">Calls</a>: <a href="#calls">here</a>, <a href="../guide/setup.html#install">install</a>,
<a href="api.html#intro">this intro</a>.</p>
<table><tr><th id="col">Name</th></tr><tr><td headers="col intro">f</td></tr></table>
</body></html>
EOF
  # The header's script checks, once the document has loaded, that every fragment link and id
  # reference has its element, and that no id is there twice.
  cat >links-head.html <<'EOF'
<!DOCTYPE html>
<html><head><title>Joined</title>
<script>
window.addEventListener('load', function () {
  var seen = {}, ids = 0, twice = 0, links = 0, others = 0, refs = 0, missing = [];
  document.querySelectorAll('[id]').forEach(function (e) {
    ids++;
    if (seen[e.id]) twice++;
    seen[e.id] = true;
  });
  function target(f) {
    return document.getElementById(f) || document.getElementById(decodeURIComponent(f)) ||
        document.querySelector('a[name="' + CSS.escape(f) + '"]');
  }
  document.querySelectorAll('a[href], area[href]').forEach(function (a) {
    var href = a.getAttribute('href');
    if (href.charAt(0) != '#') { others++; return; }
    links++;
    if (!target(href.slice(1))) missing.push(href);
  });
  ['for', 'headers', 'aria-labelledby'].forEach(function (name) {
    document.querySelectorAll('[' + name + ']').forEach(function (e) {
      e.getAttribute(name).split(/\s+/).forEach(function (id) {
        if (!id) return;
        refs++;
        if (!document.getElementById(id)) missing.push(id);
      });
    });
  });
  var result = document.createElement('pre');
  result.id = 'links';
  result.textContent = 'links ' + links + ' in the document, ' + others + ' other; id references ' +
      refs + '; ids ' + ids + ', ' + twice + ' twice; missing ' + missing.length + ' ' + missing.join(' ');
  document.body.appendChild(result);
});
</script>
</head><body>
EOF
}

# The document as Chromium leaves it once loaded.
dom_of() {
  local profile
  profile=$(mktemp -d)
  timeout 60 "$chromium" --headless --no-sandbox --disable-gpu --user-data-dir="$profile" \
    --virtual-time-budget=5000 --dump-dom "file://$BATS_TEST_TMPDIR/$1"
  local status=$?
  rm -rf "$profile"
  return $status
}

@test "-k: in Chromium every link between the joined pages and every id reference finds its element" {
  link_site
  run --separate-stderr "$pagrel" -k --toc -c -h links-head.html -o out/doc/links.html \
    links/index.html links/guide/setup.html links/ref/api.html
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  run --separate-stderr dom_of out/doc/links.html
  [ "$status" -eq 0 ]
  # The contents' 3 links and the pages' 10; the link to the project's site. A `for` and two
  # `headers` references. Ids: 3 page starts and the pages' 5 (an anchor's name is none).
  expected='<pre id="links">links 13 in the document, 1 other; id references 3; ids 8, 0 twice; missing 0 </pre>'
  [[ "$output" == *"$expected"* ]] || {
    echo "$output" | grep -F 'id="links"' >&2 || echo "no result in the page" >&2
    return 1
  }
}

@test "-k -c: the libffi manual from Debian's archive joined, with no missing target in Chromium" {
  manual=/usr/share/doc/libffi8/html
  [ -f "$manual/index.html" ] || {
    echo "$manual is missing (./build.sh test installs libffi8)" >&2
    return 1
  }
  link_site  # for its header
  (cd "$manual" && ls ./*.html) >manual.list
  cd "$manual"
  run --separate-stderr "$pagrel" -k --toc -c -h "$BATS_TEST_TMPDIR/links-head.html" \
    -f "$BATS_TEST_TMPDIR/manual.list" -o "$BATS_TEST_TMPDIR/out/doc/libffi.html"
  cd "$BATS_TEST_TMPDIR"
  [ "$status" -eq 0 ]
  [ -z "$stderr" ]
  # Every page's links to the others are in the document: none is left as a link to a file.
  [ "$(grep -c '<a href="\.\./' out/doc/libffi.html)" -eq 0 ]
  run --separate-stderr dom_of out/doc/libffi.html
  [ "$status" -eq 0 ]
  [[ "$output" =~ '<pre id="links">links '([0-9]+)' in the document, '[0-9]+' other; id references '[0-9]+'; ids '[0-9]+', 0 twice; missing 0 </pre>' ]] || {
    echo "$output" | grep -F 'id="links"' >&2 || echo "no result in the page" >&2
    return 1
  }
  [ "${BASH_REMATCH[1]}" -gt 250 ]
}
