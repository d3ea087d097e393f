#!/usr/bin/env bash
# One entry point for building the suite:
#   ./build.sh demo       build the programs and run the demo over examples/
#   ./build.sh test       build with warnings as errors and run every test
#   ./build.sh sanitize   the same tests built with AddressSanitizer and UBSan
#   ./build.sh release    only build the programs (build/release)
#   ./build.sh package    a release build for /usr and its Debian package (build/package/*.deb),
#                         checked with lintian
#   ./build.sh fuzz [S]   build the libFuzzer targets with clang and run each for S seconds (60)
# Missing build tools are installed from Debian's archive on the first run.
set -euo pipefail
cd "$(dirname "$0")"

jobs=$(nproc 2>/dev/null || echo 2)

install_missing() {
  local missing=()
  command -v cmake >/dev/null || missing+=(cmake)
  command -v ninja >/dev/null || missing+=(ninja-build)
  command -v g++ >/dev/null || missing+=(g++)
  command -v bats >/dev/null || missing+=(bats)
  [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev libgmock-dev)
  [ -f /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
  command -v man >/dev/null || missing+=(man-db)
  command -v pkg-config >/dev/null || missing+=(pkg-config)
  command -v dpkg-shlibdeps >/dev/null || missing+=(dpkg-dev)
  command -v strace >/dev/null || missing+=(strace)
  command -v lintian >/dev/null || missing+=(lintian)
  # kintor's tests build a locale with a decimal comma from Debian's locale sources.
  { command -v localedef >/dev/null && [ -f /usr/share/i18n/locales/de_DE ]; } || missing+=(locales)
  # The test command's two real clients of parvex's output, for Debian's own interpreter.
  if [ "${1:-}" = test ]; then
    /usr/bin/python3 -c 'import parmed' 2>/dev/null || missing+=(python3-parmed)
    /usr/bin/python3 -c 'import openmm.app' 2>/dev/null || missing+=(python3-simtk)
    command -v setfacl >/dev/null || missing+=(acl)  # replaced outputs keep their ACLs
    command -v socat >/dev/null || missing+=(socat)  # pseudo-terminal pairs for the transfers
  fi
  command -v chromium >/dev/null || missing+=(chromium)
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing build tools: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
  fi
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
    install_missing
    echo "Building the programs in build/release (the first build takes a minute or two) ..."
    configure build/release Release -DQUEV_TESTS=OFF
    examples/demo.sh build/release/bin
    ;;
  release)
    install_missing
    configure build/release Release -DQUEV_TESTS=OFF
    ;;
  package)
    # Configured for /usr, so that the package has Debian's multiarch library folder.
    install_missing
    configure build/package Release -DQUEV_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr
    (cd build/package && cpack -G DEB)
    lintian --fail-on error,warning build/package/quevtools_*.deb
    ;;
  test)
    install_missing test
    # Configured for /usr like the package build, so that the package test checks its layout.
    configure build/test RelWithDebInfo -DQUEV_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr
    ctest --test-dir build/test --output-on-failure -j "$jobs"
    ;;
  sanitize)
    install_missing
    configure build/sanitize Debug -DQUEV_WERROR=ON -DQUEV_SANITIZE=ON -DCMAKE_INSTALL_PREFIX=/usr
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir build/sanitize --output-on-failure -j "$jobs"
    ;;
  fuzz)
    install_missing
    configure build/fuzz RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DQUEV_FUZZ=ON -DQUEV_TESTS=OFF
    fuzz_all "${2:-60}"
    ;;
  *)
    echo "usage: $0 demo|test|sanitize|release|package|fuzz [SECONDS]" >&2
    exit 2
    ;;
esac
