#!/usr/bin/env bats
# Black-box tests of what the three writers (pagrel -o, parvex, quevencode -d) share: the files
# around a run stay safe when an output is replaced, even as root in a shared folder, when the run
# is stopped by a signal, and when the output is the file standard output already writes to.
# CTest runs this file alone: one test switches fs.protected_symlinks for its length.

bats_require_minimum_version 1.5.0

load as_nobody

setup() {
  cd "$BATS_TEST_TMPDIR"
  pagrel="$QUEV_BIN/pagrel"
  parvex="$QUEV_BIN/parvex"
  q="$QUEV_BIN/quevencode"
  cp "$QUEV_SOURCE/examples/parvex/alkanes.prm" in.prm
  printf '<p>two</p>\n' >two.html
  export LANG=C QELODIR="$BATS_TEST_TMPDIR/no-catalogs"
  unset LC_ALL LC_MESSAGES
  # Programs started here get the default action for the four signals, which a shell's
  # background jobs would otherwise ignore.
  sig=(env --default-signal=INT,TERM,HUP,PIPE)
}

teardown() {
  if [ -n "${saved_protected_symlinks:-}" ]; then
    echo "$saved_protected_symlinks" >/proc/sys/fs/protected_symlinks
  fi
  if [ -n "${saved_protected_regular:-}" ]; then
    echo "$saved_protected_regular" >/proc/sys/fs/protected_regular
  fi
  if [ -n "${shared_dir:-}" ]; then rm -rf "$shared_dir"; fi
  if [ -n "${programs:-}" ]; then rm -rf "$(dirname "$programs")"; fi
}

# write_with WRITER TARGET: replaces TARGET with each writer's own product, from the folder it is
# in. quevencode decodes a stream that names the target's last component, without the "#MODE"
# line that would give the file the sent file's bits (tests/quevencode.bats checks that line).
write_with() {
  local dir name
  dir=$(dirname "$2")
  name=$(basename "$2")
  case $1 in
    pagrel) "$pagrel" -o "$2" "$BATS_TEST_TMPDIR/two.html" >/dev/null ;;
    parvex) "$parvex" "$2" "$BATS_TEST_TMPDIR/in.prm" >/dev/null ;;
    quevencode)
      mkdir -p "$BATS_TEST_TMPDIR/src"
      printf 'decoded' >"$BATS_TEST_TMPDIR/src/$name"
      "$q" "$BATS_TEST_TMPDIR/src/$name" | grep -v '^#MODE ' >"$BATS_TEST_TMPDIR/stream.q"
      (cd "$dir" && "$q" -d "$BATS_TEST_TMPDIR/stream.q")
      ;;
  esac
}

# folder_for_nobody MODE: $shared_dir, a fresh folder of MODE under /tmp holding the inputs of
# write_with, and $programs, copies of the programs there that nobody can run.
folder_for_nobody() {
  programs=$(reachable_programs)
  shared_dir=$(mktemp -d /tmp/writers-XXXXXX)
  chmod "$1" "$shared_dir"
  cp two.html in.prm "$shared_dir/"
}

# wait_for_temporary DIR PID: waits, with a deadline, until a temporary file shows in DIR while
# the process PID still runs.
wait_for_temporary() {
  local deadline=$((SECONDS + 30))
  until compgen -G "$1/.*.??????" >/dev/null; do
    if ! kill -0 "$2" 2>/dev/null; then
      echo "process $2 ended before a temporary file showed in $1"
      return 1
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "no temporary file in $1"
      return 1
    fi
    sleep 0.01
  done
}

@test "as root, a replaced file keeps its owner and group, and its setuid and setgid bits with them; a decoded one never keeps those bits" {
  [ "$(id -u)" -eq 0 ] || skip "needs root to give files to another user"
  mkdir out
  for writer in pagrel parvex quevencode; do
    for mode in 4755 2750 6711 640; do
      printf 'old' >out/tool
      chown nobody:nogroup out/tool
      chmod "$mode" out/tool
      write_with "$writer" "$BATS_TEST_TMPDIR/out/tool"
      echo "$writer, $mode: $(stat -c '%U:%G %a' out/tool)"
      # The decoder writes bytes that came from someone else.
      expected=$mode
      if [ "$writer" = quevencode ]; then expected=$(printf '%o' $((8#$mode & 8#777))); fi
      [ "$(stat -c '%U:%G %a' out/tool)" = "nobody:nogroup $expected" ]
      [ "$(cat out/tool)" != old ]
      if [ "$writer" = parvex ]; then
        # A replaced file that parvex did not write stays as it was, under its backup name.
        [ "$(ls -A out | sort)" = $'tool\ntool~' ]
        [ "$(stat -c '%U:%G %a' out/tool~)" = "nobody:nogroup $mode" ]
        [ "$(cat out/tool~)" = old ]
        rm out/tool~
      fi
      [ "$(ls -A out)" = tool ]
    done
  done
}

@test "a writer that may not keep the owner keeps no setuid or setgid bit" {
  [ "$(id -u)" -eq 0 ] || skip "needs root to run as another user"
  folder_for_nobody 0777
  # The owner alone differs from nobody's where the group is nobody's own.
  for old in root:root:6777 root:nogroup:6775; do
    for writer in pagrel parvex quevencode; do
      rm -f "$shared_dir/tool"
      printf 'old' >"$shared_dir/tool"
      chown "${old%:*}" "$shared_dir/tool"
      chmod "${old##*:}" "$shared_dir/tool"
      as_nobody env BATS_TEST_TMPDIR="$shared_dir" QELODIR="$shared_dir" bash -c "cd '$shared_dir' && $(declare -f write_with) &&
          pagrel='$programs/pagrel' parvex='$programs/parvex' q='$programs/quevencode' write_with $writer '$shared_dir/tool'"
      echo "$writer, $old: $(stat -c '%U:%G %a' "$shared_dir/tool")"
      [ "$(stat -c '%U:%G %a' "$shared_dir/tool")" = "nobody:nogroup $(printf '%o' $((8#${old##*:} & 8#777)))" ]
      [ "$(cat "$shared_dir/tool")" != old ]
    done
  done
}

@test "as an ordinary user: unreadable inputs, write-protected outputs and folders are refused, nothing changed" {
  [ "$(id -u)" -eq 0 ] || skip "needs root to run as another user"
  folder_for_nobody 0755
  mkdir -m 0755 "$shared_dir/closed"
  mkdir -m 0777 "$shared_dir/open"
  printf 'secret' >"$shared_dir/secret.html"
  cp in.prm "$shared_dir/secret.prm"
  chmod 0600 "$shared_dir/secret.html" "$shared_dir/secret.prm"
  printf 'old' >"$shared_dir/closed/o.html"
  chmod 0666 "$shared_dir/closed/o.html"
  cd "$shared_dir"
  for target in closed/new.html open/protected.html; do
    rm -f open/protected.html
    printf 'old' >open/protected.html
    chown nobody:nogroup open/protected.html
    chmod 0444 open/protected.html
    for writer in pagrel parvex quevencode; do
      case $writer in
        pagrel) run --separate-stderr as_nobody "$programs/pagrel" -o "$target" two.html ;;
        parvex) run --separate-stderr as_nobody env QELODIR="$shared_dir" "$programs/parvex" "$target" in.prm ;;
        quevencode)
          "$programs/quevencode" two.html | sed "s|^#FILENAME .*|#FILENAME $(basename "$target")|" >stream.q
          run --separate-stderr as_nobody sh -c 'cd "$1" && exec "$2" -d ../stream.q' sh "$(dirname "$target")" "$programs/quevencode"
          ;;
      esac
      echo "$writer $target: status $status, $stderr"
      [ "$status" -eq 1 ]
      case $writer in
        pagrel) [ "$stderr" = "Unable to open the output file" ] ;;
        parvex) [ "$stderr" = "kintor: $target: cannot be written: Permission denied"$'\n\nERROR: Unable to save the parameter file.' ] ;;
        quevencode) [ "$stderr" = "#ERROR 106 Unable to create the file" ] ;;
      esac
      [ "$(ls -A closed)" = o.html ]
      [ "$(cat closed/o.html)" = old ]
      [ "$(ls -A open)" = protected.html ]
      [ "$(cat open/protected.html)" = old ]
    done
  done
  # Inputs nobody may not read. pagrel's document is written without the missing page.
  rm open/protected.html
  run --separate-stderr as_nobody "$programs/pagrel" -o open/out.html secret.html
  [ "$status" -eq 1 ]
  [ "$stderr" = "File not found" ]
  ! grep -q secret open/out.html
  run --separate-stderr as_nobody env QELODIR="$shared_dir" "$programs/parvex" open/out.prm secret.prm
  [ "$status" -eq 1 ]
  [ "$stderr" = $'kintor: secret.prm: cannot be opened\n\nERROR: Unable to load the parameter file.' ]
  run --separate-stderr as_nobody "$programs/quevencode" secret.html
  [ "$status" -eq 1 ]
  [ "$stderr" = "#ERROR 110 File not found" ]
  [ -z "$output" ]
  [ "$(ls -A open)" = out.html ]
}

@test "another user's link in a shared sticky folder is followed exactly where the shell follows it" {
  [ "$(id -u)" -eq 0 ] || skip "needs root to plant another user's link"
  mkdir -m 1777 shared
  ln -s "$BATS_TEST_TMPDIR/victim" shared/out
  chown -h nobody:nogroup shared/out
  # Both settings where this test may change it, else the one in force.
  settings=(current)
  if [ -w /proc/sys/fs/protected_symlinks ]; then
    saved_protected_symlinks=$(cat /proc/sys/fs/protected_symlinks)
    settings=(1 0)
  fi
  for setting in "${settings[@]}"; do
    if [ "$setting" != current ]; then echo "$setting" >/proc/sys/fs/protected_symlinks; fi
    printf 'victim' >victim
    if sh -c ': >> shared/out' 2>/dev/null; then follows=yes; else follows=no; fi
    for writer in pagrel parvex; do
      printf 'victim' >victim
      case $writer in
        pagrel) run --separate-stderr "$pagrel" -o shared/out two.html ;;
        parvex) run --separate-stderr "$parvex" shared/out in.prm ;;
      esac
      echo "protected_symlinks $setting, $writer: status $status, $stderr"
      [ -L shared/out ]
      [ "$(ls -A shared)" = out ]
      if [ "$follows" = yes ]; then
        [ "$status" -eq 0 ]
        [ "$(cat victim)" != victim ]
      else
        [ "$status" -eq 1 ]
        [ "$(cat victim)" = victim ]
        case $writer in
          pagrel) [ "$stderr" = "The output file is a symbolic link that may not be followed" ] ;;
          parvex) [[ "$stderr" == *"ERROR: Unable to save the parameter file."* ]] ;;
        esac
      fi
    done
    # The decoder never follows a link, whatever the setting.
    printf 'victim' >victim
    run --separate-stderr write_with quevencode "$BATS_TEST_TMPDIR/shared/out"
    [ "$status" -eq 1 ]
    [ "$(cat victim)" = victim ]
    [ "$(ls -A shared)" = out ]
  done
}

@test "a stream's name that is a hard link to a setuid program gets a plain file; the program stays as it was" {
  [ "$(id -u)" -eq 0 ] || skip "needs root to own the program"
  cp /bin/true tool
  chmod 4755 tool
  cp tool tool.orig
  mkdir in
  ln tool in/payload
  mkdir -p src
  printf 'from the sender' >src/payload
  # Without its "#MODE" line the stream leaves the bits to the replace: those of the name's file.
  "$q" src/payload | grep -v '^#MODE ' >stream.q
  (cd in && "$q" -d ../stream.q)
  [ "$(stat -c '%U:%G %a' in/payload)" = "root:root 755" ]
  [ "$(cat in/payload)" = "from the sender" ]
  [ "$(stat -c '%a %h' tool)" = "4755 1" ]
  cmp tool tool.orig
}

@test "a replaced file keeps its access ACL, and one without an ACL gets none from its folder" {
  mkdir out
  for writer in pagrel parvex quevencode; do
    printf 'old' >out/o.html
    chmod 600 out/o.html
    setfacl -m u:nobody:r,g::- out/o.html
    before=$(getfacl -cp out/o.html)
    write_with "$writer" "$BATS_TEST_TMPDIR/out/o.html"
    rm -f out/o.html~ # parvex keeps the file it did not write; only the replaced one matters here
    echo "$writer: $(getfacl -cp out/o.html)"
    [ "$(getfacl -cp out/o.html)" = "$before" ]
    [ "$(cat out/o.html)" != old ]
    [ "$(ls -A out)" = o.html ]
  done
  # An ACL longer than most, of a hundred users.
  printf 'old' >out/o.html
  setfacl -b out/o.html
  setfacl -M <(for u in $(seq 2000 2099); do echo "u:$u:r"; done) out/o.html
  before=$(getfacl -cp out/o.html)
  for writer in pagrel parvex quevencode; do
    write_with "$writer" "$BATS_TEST_TMPDIR/out/o.html"
    [ "$(getfacl -cp out/o.html)" = "$before" ]
  done
  # A folder's default ACL gives a new file entries; the file replaced had none.
  mkdir shared
  setfacl -d -m u:nobody:rw shared
  for writer in pagrel parvex quevencode; do
    printf 'old' >shared/o.html
    setfacl -b shared/o.html
    chmod 660 shared/o.html
    before=$(getfacl -cp shared/o.html)
    write_with "$writer" "$BATS_TEST_TMPDIR/shared/o.html"
    rm -f shared/o.html~
    echo "$writer: $(getfacl -cp shared/o.html)"
    [ "$(getfacl -cp shared/o.html)" = "$before" ]
    [ "$(ls -A shared)" = o.html ]
  done
}

@test "another user's file in a shared sticky folder is written exactly where the shell may write it" {
  [ "$(id -u)" -eq 0 ] || skip "needs root to plant another user's file"
  # A folder open to all, and one open to its group only (refused at the setting 2).
  mkdir -m 1777 all
  mkdir -m 1770 group
  settings=(current)
  if [ -w /proc/sys/fs/protected_regular ]; then
    saved_protected_regular=$(cat /proc/sys/fs/protected_regular)
    settings=(2 1 0)
  fi
  for setting in "${settings[@]}"; do
    if [ "$setting" != current ]; then echo "$setting" >/proc/sys/fs/protected_regular; fi
    for folder in all group; do
      for writer in pagrel parvex quevencode; do
        rm -f "$folder/o.html"
        printf 'planted' >"$folder/o.html"
        chown nobody:nogroup "$folder/o.html"
        chmod 666 "$folder/o.html"
        if sh -c ": >> $folder/o.html" 2>/dev/null; then allowed=yes; else allowed=no; fi
        run --separate-stderr write_with "$writer" "$BATS_TEST_TMPDIR/$folder/o.html"
        [ "$status" -ne 0 ] || rm -f "$folder/o.html~" # parvex keeps the file it did not write
        echo "protected_regular $setting, $folder, $writer: status $status, $stderr"
        [ "$(ls -A "$folder")" = o.html ]
        [ "$(stat -c %U "$folder/o.html")" = nobody ]
        if [ "$allowed" = yes ]; then
          [ "$status" -eq 0 ]
          [ "$(cat "$folder/o.html")" != planted ]
        else
          [ "$status" -eq 1 ]
          [ "$(cat "$folder/o.html")" = planted ]
          case $writer in
            pagrel) [ "$stderr" = "Unable to open the output file" ] ;;
            parvex) [[ "$stderr" == *"ERROR: Unable to save the parameter file."* ]] ;;
            quevencode) [ "$stderr" = "#ERROR 106 Unable to create the file" ] ;;
          esac
        fi
      done
    done
  done
}

@test "a signal removes the temporary file and ends the writer by that signal" {
  mkfifo input.fifo
  printf 'abcdefghijklmnop' >src.txt
  mkdir -p src decode out
  cp src.txt src/got.txt
  "$q" -b 4 src/got.txt >stream.q
  for signal in INT TERM HUP PIPE; do
    number=$(kill -l "$signal")
    printf 'old' >out/all.html
    # pagrel waits for its input, a FIFO, with the document's temporary file open.
    "${sig[@]}" "$pagrel" -o out/all.html input.fifo >/dev/null &
    pid=$!
    wait_for_temporary out "$pid"
    kill -s "$signal" "$pid"
    status=0
    wait "$pid" || status=$?
    echo "pagrel, $signal: status $status"
    [ "$status" -eq $((128 + number)) ]
    [ "$(cat out/all.html)" = old ]
    [ "$(ls -A out)" = all.html ]

    # The decoder waits for the rest of a stream that comes through a FIFO.
    printf 'old' >decode/got.txt
    rm -f stream.fifo
    mkfifo stream.fifo
    (cd decode && exec "${sig[@]}" "$q" -d ../stream.fifo) &
    pid=$!
    exec 9>stream.fifo
    head -n 6 stream.q >&9
    wait_for_temporary decode "$pid"
    kill -s "$signal" "$pid"
    status=0
    wait "$pid" || status=$?
    exec 9>&-
    echo "quevencode -d, $signal: status $status"
    [ "$status" -eq $((128 + number)) ]
    [ "$(cat decode/got.txt)" = old ]
    [ "$(ls -A decode)" = got.txt ]
  done
}

@test "a signal during the fifth file of a stream removes its temporary file: the four before left no claim on the cleanup" {
  mkdir -p src decode
  for i in 1 2 3 4 5; do printf 'file %s bytes' "$i" >"src/f$i"; done
  "$q" -b 4 src/f1 src/f2 src/f3 src/f4 src/f5 >stream.q
  # Up to the first block of the fifth file, which then waits for the rest.
  fifth=$(grep -n '^#QUEVENCODER' stream.q | sed -n 5p | cut -d: -f1)
  mkfifo stream.fifo
  (cd decode && exec "${sig[@]}" "$q" -d ../stream.fifo) &
  pid=$!
  exec 9>stream.fifo
  head -n $((fifth + 5)) stream.q >&9
  local deadline=$((SECONDS + 30))
  until [ -e decode/f4 ] && compgen -G "decode/.*.??????" >/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] && kill -0 "$pid"
    sleep 0.01
  done
  kill -s TERM "$pid"
  status=0
  wait "$pid" || status=$?
  exec 9>&-
  [ "$status" -eq 143 ]
  [ "$(ls -A decode | tr '\n' ' ')" = "f1 f2 f3 f4 " ]
}

@test "a signal ignored at start stays ignored" {
  mkfifo input.fifo
  mkdir out
  printf 'old' >out/all.html
  env --ignore-signal=TERM "$pagrel" -o out/all.html input.fifo >/dev/null &
  pid=$!
  wait_for_temporary out "$pid"
  kill -s TERM "$pid"
  # The input then comes and ends; the run finishes as if nothing had been sent.
  printf '<p>late</p>' >input.fifo
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ]
  grep -q '<p>late</p>' out/all.html
  [ "$(ls -A out)" = all.html ]
}

@test "parvex holds the signals back while it saves: the save completes, then the signal ends it" {
  command -v strace >/dev/null || skip "needs strace"
  printf 'old' >out.prm
  # strace holds the save where the new file's mode is set, long enough to be seen and signalled.
  strace -f -qq -o /dev/null -e trace=fchmod -e inject=fchmod:delay_enter=3s \
    sh -c 'echo $$ >parvex.pid; exec "$@"' sh "${sig[@]}" env ASAN_OPTIONS=detect_leaks=0 \
    "$parvex" out.prm in.prm >/dev/null &
  tracer=$!
  wait_for_temporary . "$tracer"
  kill -s TERM "$(cat parvex.pid)"
  status=0
  wait "$tracer" || status=$?
  [ "$status" -eq 143 ]
  "$parvex" expected.prm in.prm >/dev/null
  cmp expected.prm out.prm
  [ -z "$(compgen -G '.*.??????')" ]
}

@test "pagrel -o FILE ... | head -1: dies of SIGPIPE, the output unchanged, no temporary file" {
  mkdir out
  printf 'old' >out/book.html
  name=$(printf 'n%.0s' {1..200}).html
  cp two.html "$name"
  for i in {1..6000}; do echo "$name"; done >list.txt
  "${sig[@]}" "$pagrel" -o out/book.html -f list.txt | head -1 >first.txt
  [ "${PIPESTATUS[0]}" -eq 141 ]
  [ "$(cat first.txt)" = "Processing \"$name\" ..." ]
  [ "$(cat out/book.html)" = old ]
  [ "$(ls -A out)" = book.html ]
}

@test "an output that is standard output's file is appended to through it, never replaced" {
  expected_document() {
    printf '<html>\n<head>\n<title>Document</title>\n</head>\n<body>\n<img src="docs/a.png">'
    printf '</body>\n</html>\n'
  }
  mkdir docs
  printf '<IMG SRC="a.png">' >docs/page.html
  for name in /dev/stdout /proc/self/fd/1 log.txt; do
    printf 'earlier\n' >log.txt
    run --separate-stderr bash -c '"$0" -o "$1" docs/page.html >>log.txt' "$pagrel" "$name"
    [ "$status" -eq 0 ]
    [ -z "$stderr" ]
    # No progress lines in the document, links from the working directory.
    cmp <(printf 'earlier\n'; expected_document) log.txt

    printf 'earlier\n' >log.txt
    run --separate-stderr bash -c '"$0" "$1" in.prm >>log.txt' "$parvex" "$name"
    [ "$status" -eq 0 ]
    head -n 3 log.txt >head.txt
    printf 'earlier\n* Loading "in.prm"\n* Saving "%s"\n' "$name" >expected
    cmp expected head.txt
    grep -q '^\*File generated by Parvix 1.0$' log.txt
    [ "$(tail -n 1 log.txt)" = Done ]
    [ -z "$(compgen -G '.*.??????')" ]
  done

  # The same for standard error; pagrel's progress lines still go to standard output.
  printf 'earlier\n' >log.txt
  run bash -c '"$0" -o /dev/stderr docs/page.html 2>>log.txt' "$pagrel"
  [ "$status" -eq 0 ]
  [ "$output" = "$(printf 'Processing "docs/page.html" ...\nDone')" ]
  cmp <(printf 'earlier\n'; expected_document) log.txt
}

@test "an output named through a closed standard output or error is a failure, nothing written" {
  printf '<p>one</p>\n' >page.html
  for name in /dev/stdout /proc/self/fd/1 /dev/stderr; do
    closed='>&-'
    if [ "$name" = /dev/stderr ]; then closed='2>&-'; fi
    for writer in pagrel parvex; do
      if [ "$writer" = pagrel ]; then args=(-o "$name" page.html); else args=("$name" in.prm); fi
      run bash -c '"$0" "$@" '"$closed" "${!writer}" "${args[@]}"
      echo "$writer $name: $status"
      [ "$status" -eq 1 ]
      [ -z "$(compgen -G '.*.??????')" ]
    done
  done
}
