#!/usr/bin/env bash
# One entry point for building the suite:
#   ./build.sh demo       build the programs and run the demo over examples/
#   ./build.sh test       build with warnings as errors and run every test
#   ./build.sh sanitize   the same tests built with AddressSanitizer and UBSan
#   ./build.sh release    only build the programs (build/release)
#   ./build.sh package    a release build for /usr and its Debian package (build/package/*.deb),
#                         checked with lintian
#   ./build.sh fuzz [S]   build the libFuzzer targets with clang and run each for S seconds (60)
# Each command first installs from Debian's archive what it needs and is missing (the lists
# below), and says in one line what it installs and why.
set -euo pipefail
cd "$(dirname "$0")"

jobs=$(nproc 2>/dev/null || echo 2)

# What each command installs from Debian's archive when it is missing, one entry a line:
# "CHECK|PACKAGES|WHY", where CHECK is a shell test that holds once PACKAGES are installed and WHY
# says what needs them. To add a package, add its line to the list of the command that needs it.
build_needs=(
  "command -v cmake|cmake|the build"
  "command -v ninja|ninja-build|the build"
  "command -v g++|g++|the compiler"
)
# ./build.sh test and sanitize run these tests.
test_needs=(
  "command -v bats|bats|the black-box tests"
  "[ -f /usr/include/gtest/gtest.h ]|libgtest-dev libgmock-dev|the unit tests"
  "[ -f /usr/include/benchmark/benchmark.h ]|libbenchmark-dev|the perftests, built with the tests"
  "command -v man|man-db|the manual pages checked"
  "command -v pkg-config|pkg-config|the installed libraries used by a C program"
  "command -v dpkg-shlibdeps|dpkg-dev|the Debian package built and read"
  "command -v lintian|lintian|the Debian package checked"
  "command -v strace|strace|the system calls of a save and of a key file watched"
  "command -v localedef && [ -f /usr/share/i18n/locales/de_DE ]|locales|kintor read under a locale with a decimal comma"
  "command -v setfacl|acl|replaced outputs keeping their ACLs"
  "command -v socat|socat|pseudo-terminal pairs for the end-to-end transfers"
)
# Only ./build.sh test: the sanitized build leaves out the tests of programs that are not ours.
unsanitized_test_needs=(
  "/usr/bin/python3 -c 'import parmed'|python3-parmed|ParmEd reading a merged file"
  "/usr/bin/python3 -c 'import openmm.app'|python3-simtk|OpenMM reading a merged file"
  "command -v chromium|chromium|a joined document loaded in a browser"
  "[ -f /usr/share/doc/libffi8/html/index.html ]|libffi8|a real manual joined with pagrel -k"
)
package_needs=(
  "command -v dpkg-shlibdeps|dpkg-dev|the package's dependencies"
  "command -v lintian|lintian|the package checked"
)
fuzz_needs=(
  "command -v clang++ && [ -n \"\$(find /usr/lib/llvm-* -name 'libclang_rt.fuzzer-*.a' 2>/dev/null)\" ]|clang libclang-rt-dev|the fuzz targets, built with libFuzzer"
)

# install_missing COMMAND LIST...: installs the packages of every entry of the named lists whose
# check fails, after one line naming each and what needs it.
install_missing() {
  local command=$1 list entry check packages why
  local missing=() reasons=()
  shift
  for list in "$@"; do
    eval 'local entries=("${'"$list"'[@]}")'
    for entry in "${entries[@]}"; do
      IFS='|' read -r check packages why <<<"$entry"
      if ! (eval "$check") >/dev/null 2>&1; then
        # shellcheck disable=SC2206 # the package names are words
        missing+=($packages)
        reasons+=("$packages ($why)")
      fi
    done
  done
  [ "${#missing[@]}" -gt 0 ] || return 0
  local line="" reason
  for reason in "${reasons[@]}"; do line+="${line:+, }$reason"; done
  echo "./build.sh $command installs $line"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
}

# configure DIR BUILD_TYPE [CMAKE_ARGS...]
configure() {
  local dir=$1 type=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# Seeds of each fuzz target: the inputs the project ships for that program.
fuzz_seeds() {
  case "$1" in
    kintor_fuzz) echo "$PWD/tests/kintor $PWD/examples/parvex $PWD/fuzz/seeds/kintor" ;;
    pagrel_fuzz) echo "$PWD/examples/pagrel $PWD/tests/pagrel/crafted" ;;
    parvex_catalog_fuzz) echo "$PWD/parvex/catalogs" ;;
    parvex_psf_fuzz) echo "$PWD/fuzz/seeds/psf" ;;
    quevencode_decode_fuzz | quevencode_base64_fuzz) echo "$PWD/fuzz/seeds/quevencode" ;;
  esac
}

# fuzz_all SECONDS: runs each target for SECONDS from its seeds, with a fresh corpus folder
# outside the tree (every path absolute: some targets change directory). A finding fails the run
# and its report is shown whole.
fuzz_all() {
  local seconds=$1 corpus target name log
  corpus=$(mktemp -d)
  log=$(mktemp)
  for target in build/fuzz/bin/*_fuzz; do
    name=$(basename "$target")
    mkdir -p "$corpus/$name"
    echo "== $name (${seconds} s)"
    # shellcheck disable=SC2046
    if ! "$PWD/$target" -max_total_time="$seconds" -print_final_stats=1 -close_fd_mask=3 \
      -malloc_limit_mb=8192 -rss_limit_mb=8192 -artifact_prefix="$corpus/" \
      "$corpus/$name" $(fuzz_seeds "$name") >"$log" 2>&1; then
      cat "$log" >&2
      echo "$name: a finding; the input that caused it is in $corpus" >&2
      rm -f "$log"
      return 1
    fi
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || tail -n 3 "$log"
  done
  rm -rf "$corpus" "$log"
}

case "${1:-}" in
  demo)
    install_missing demo build_needs
    echo "Building the programs in build/release (the first build takes a minute or two) ..."
    configure build/release Release -DQUEV_TESTS=OFF
    examples/demo.sh build/release/bin
    ;;
  release)
    install_missing release build_needs
    configure build/release Release -DQUEV_TESTS=OFF
    ;;
  package)
    # Configured for /usr, so that the package has Debian's multiarch library folder.
    install_missing package build_needs package_needs
    configure build/package Release -DQUEV_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr
    (cd build/package && cpack -G DEB)
    lintian --fail-on error,warning build/package/quevtools_*.deb
    ;;
  test)
    install_missing test build_needs test_needs unsanitized_test_needs
    # Configured for /usr like the package build, so that the package test checks its layout.
    configure build/test RelWithDebInfo -DQUEV_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr
    ctest --test-dir build/test --output-on-failure -j "$jobs"
    ;;
  sanitize)
    install_missing sanitize build_needs test_needs
    configure build/sanitize Debug -DQUEV_WERROR=ON -DQUEV_SANITIZE=ON -DCMAKE_INSTALL_PREFIX=/usr
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir build/sanitize --output-on-failure -j "$jobs"
    ;;
  fuzz)
    install_missing fuzz build_needs fuzz_needs
    configure build/fuzz RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DQUEV_FUZZ=ON -DQUEV_TESTS=OFF
    fuzz_all "${2:-60}"
    ;;
  *)
    echo "usage: $0 demo|test|sanitize|release|package|fuzz [SECONDS]" >&2
    exit 2
    ;;
esac
