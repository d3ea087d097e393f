#!/usr/bin/env bats
# The joined document read as a user reads it: loaded in headless Chromium, every image and
# stylesheet that its pages name by relative links must load from the output's folder.

bats_require_minimum_version 1.5.0

# A 1x1 PNG.
png() { printf '%s' 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==' | base64 -d >"$1"; }

setup() {
  cd "$BATS_TEST_TMPDIR"
  pagrel="$QUEV_BIN/pagrel"
  chromium=$(command -v chromium || command -v chromium-browser || true)
  [ -n "$chromium" ] || {
    echo "chromium is not installed (./build.sh test installs it)" >&2
    return 1
  }

  # A site of pages in three folders; each names images and stylesheets by relative links, as
  # the pages stand in their own folders. Upper-case letters in file names must survive.
  mkdir -p site/pics site/css site/guide/pics site/guide/sub site/ref/Img out/doc
  png site/pics/logo.png
  png site/guide/pics/W.png
  png site/ref/Img/Chart.PNG
  printf 'body { margin: 0 }\n' >site/css/site.css
  printf 'p { color: rgb(1, 2, 3) }\n' >site/css/guide.css
  printf '<HTML><HEAD><TITLE>Home</TITLE></HEAD><BODY>\n<IMG SRC="pics/logo.png" ALT="Logo">\n</BODY></HTML>\n' >site/index.html
  printf '<html><head><link rel="stylesheet" href="../css/lost-with-the-head.css"></head><body>\n<p>Guide <img src=pics/W.png alt=W></p>\n</body></html>\n' >site/guide/b.html
  printf '<html><body>\n<LINK REL="stylesheet" HREF="../../css/guide.css">\n<img src = "../../pics/logo.png"><img src=../pics/W.png>\n</body></html>\n' >site/guide/sub/c.html
  printf "<html><body>\n<p><img src='Img/Chart.PNG'> <img src=\"../pics/logo.png\"/></p>\n</body></html>\n" >site/ref/d.html
  # A page with an inline script that compares with '<' and '>', and an image commented out:
  # the script must run and the image must not load, although its file is there.
  png site/ref/Img/Old.png
  cat >site/ref/e.html <<'EOF'
<!DOCTYPE html>
<html><body>
<!-- <img src="Img/Old.png"> -->
<script>
var n = 2;
if (n < 3 && n > 1) document.write('<p id="inline">' + 'inline script ran</p>');
</script>
</body></html>
EOF

  # The header is copied as it stands: its links are written from the output's folder. Its
  # script counts what loads and what fails, and writes the counts into the page once it has
  # loaded, where --dump-dom shows them.
  cat >head.html <<'EOF'
<!DOCTYPE html>
<html><head><title>Joined</title>
<script>
var counts = {IMG: [0, 0], LINK: [0, 0]};
function note(event, at) {
  var c = counts[event.target.tagName];
  if (c) c[at]++;
}
document.addEventListener('load', function (e) { note(e, 0); }, true);
document.addEventListener('error', function (e) { note(e, 1); }, true);
window.addEventListener('load', function () {
  var result = document.createElement('pre');
  result.id = 'result';
  result.textContent = 'images ' + counts.IMG[0] + ' loaded ' + counts.IMG[1] + ' failed, ' +
      'stylesheets ' + counts.LINK[0] + ' loaded ' + counts.LINK[1] + ' failed';
  document.body.appendChild(result);
});
</script>
<link rel="stylesheet" href="../../site/css/site.css">
</head><body>
EOF
}

@test "the joined document loads every image and stylesheet of its pages in Chromium" {
  run --separate-stderr "$pagrel" -h head.html -o out/doc/all.html \
    site/index.html site/guide/b.html site/guide/sub/c.html site/ref/d.html site/ref/e.html
  [ "$status" -eq 0 ]
  grep -qF '<img src=../../site/guide/pics/W.png alt=w>' out/doc/all.html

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
  # Six images (not the one commented out), the header's stylesheet and the one a page links
  # from its body; the stylesheet of a page's head is left out with the head.
  [[ "$output" == *'<pre id="result">images 6 loaded 0 failed, stylesheets 2 loaded 0 failed</pre>'* ]] || {
    echo "$output" | grep -F 'id="result"' >&2 || echo "no result in the page" >&2
    return 1
  }
}
