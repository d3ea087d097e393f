#!/usr/bin/env bats
# build.sh on a machine that lacks every tool: what each command would install, and the one line
# that says so. apt-get is a stand-in that records its arguments and refuses, which ends the
# command before it builds anything.

setup() {
  cd "$BATS_TEST_TMPDIR"
  # A PATH with only what build.sh needs before it installs: nothing of the build tools.
  mkdir bin
  for tool in dirname id; do ln -s "$(command -v "$tool")" "bin/$tool"; done
  cat >bin/apt-get <<'END'
#!/bin/bash
[ "$1" = update ] && exit 0
shift 3 # install -y -q
printf '%s\n' "$@" >"$APT_LOG"
exit 1
END
  printf '#!/bin/bash\nexec "$@"\n' >bin/sudo
  chmod +x bin/apt-get bin/sudo
  export APT_LOG="$BATS_TEST_TMPDIR/apt.txt"
}

# installs COMMAND: runs ./build.sh COMMAND; $packages holds what it asked apt-get for, sorted,
# one per line, and $said the line it printed about them.
installs() {
  rm -f "$APT_LOG"
  run env PATH="$BATS_TEST_TMPDIR/bin" /bin/bash "$QUEV_SOURCE/build.sh" "$1"
  [ "$status" -ne 0 ]
  packages=$(sort "$APT_LOG")
  said=$(grep "^./build.sh $1 installs " <<<"$output")
  [ "$(grep -c "^./build.sh $1 installs " <<<"$output")" -eq 1 ]
}

@test "demo and release install only what building needs, and say why" {
  for command in demo release; do
    installs "$command"
    [ "$packages" = "$(printf '%s\n' cmake g++ ninja-build | sort)" ]
    [ "$said" = "./build.sh $command installs cmake (the build), ninja-build (the build), g++ (the compiler)" ]
  done
}

@test "test installs the test tools and the programs the tests compare with; sanitize the tools" {
  installs test
  for package in cmake g++ bats man-db pkg-config dpkg-dev lintian strace chromium; do
    grep -qx -- "$package" <<<"$packages" || { echo "test lacks $package: $packages"; return 1; }
    [[ "$said" == *"$package ("* ]] || { echo "the line does not name $package: $said"; return 1; }
  done
  [ -z "$(uniq -d <<<"$packages")" ]
  installs sanitize
  grep -qx bats <<<"$packages"
  ! grep -qx chromium <<<"$packages" || false
}

@test "package installs the packaging tools, fuzz clang with libFuzzer" {
  installs package
  [ "$packages" = "$(printf '%s\n' cmake g++ ninja-build dpkg-dev lintian | sort)" ]
  installs fuzz
  grep -qx clang <<<"$packages"
  ! grep -qx bats <<<"$packages" || false
}
