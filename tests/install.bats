#!/usr/bin/env bats
# `cmake --install` puts every program in bin/ and its manual page in share/man/man1/, and every
# page renders without a warning. The installed suite works under any prefix, and other programs
# build on its libraries with pkg-config or CMake alone.

setup() {
  prefix="$BATS_TEST_TMPDIR/prefix"
  cmake --install "$QUEV_BUILD" --prefix "$prefix" >/dev/null
  unset LC_ALL LC_MESSAGES QELODIR
  export LANG=C
}

@test "every program is installed with a manual page that renders cleanly" {
  for page in "$QUEV_SOURCE"/man/*.1; do
    name=$(basename "$page" .1)
    [ -x "$prefix/bin/$name" ] || { echo "missing bin/$name"; return 1; }
    installed="$prefix/share/man/man1/$name.1"
    [ -f "$installed" ] || { echo "missing $installed"; return 1; }
    warnings=$(MANWIDTH=80 man --warnings -l "$installed" 2>&1 >/dev/null)
    [ -z "$warnings" ] || { echo "$name.1: $warnings"; return 1; }
    [ -f "$prefix/share/bash-completion/completions/$name" ] || { echo "no completion for $name"; return 1; }
  done
}

@test "the installed key generator runs from its prefix" {
  run "$prefix/bin/quevkeygen"
  [ "$status" -eq 0 ]
  [[ "${lines[3]}" =~ ^[0-9A-F]{64}$ ]]
}

@test "parvex finds its Italian catalog under two prefixes, one of them staged with DESTDIR" {
  DESTDIR="$BATS_TEST_TMPDIR/stage" cmake --install "$QUEV_BUILD" --prefix /opt/quev >/dev/null
  for bin in "$prefix/bin" "$BATS_TEST_TMPDIR/stage/opt/quev/bin"; do
    run env LANG=it_IT.UTF-8 "$bin/parvex"
    [ "$status" -eq 0 ]
    [ "${lines[1]}" = "Unione di file di parametri CHARMM" ] || { echo "$bin: $output"; return 1; }
    [ "${lines[3]}" = "Uso: parvex <USCITA> <INGRESSO1> <INGRESSO2> ..." ]
  done
}

@test "the libraries carry versioned names in a folder of their own and export only their C interface" {
  libdir=$(dirname "$(find "$prefix" -name liblocale.so.1)")
  [ "$(basename "$libdir")" = quevtools ]
  [ "$(nm -D --defined-only "$libdir/liblocale.so.1" | awk '{print $3}' | sort | tr '\n' ' ')" = \
    "LocCloseCat LocGetCatStr LocGetErr LocGetErrStr LocOpenCat " ]
  [ "$(nm -D --defined-only "$libdir/libkintor.so.1" | awk '{print $3}' | sort | tr '\n' ' ')" = \
    "_KT_Close _KT_ErrCode _KT_Init _KT_ParAppend _KT_ParConflict _KT_ParConflictCount _KT_ParFree _KT_ParHas _KT_ParLoad _KT_ParSave " ]
  objdump -p "$libdir/libkintor.so.1" | grep -Eq 'SONAME +libkintor\.so\.1$'
  objdump -p "$libdir/liblocale.so.1" | grep -Eq 'SONAME +liblocale\.so\.1$'
}

# A small C program over both libraries: it loads a parameter file, saves it, and prints message 2
# of parvex's Italian catalog, which the library finds under its own prefix.
write_client() {
  cat >client.c <<'C'
#include <stdio.h>

#include <kintor/kintor.h>
#include <liblocale/liblocale.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  LocCatalog* catalog = LocOpenCat("PARVEX.catalog", "", "it_IT", 1, "english");
  KT_ParSet set;
  _KT_Init();
  if (!_KT_ParLoad(&set, argv[1]) || !_KT_ParSave(&set, argv[2], "* client\n")) return 1;
  _KT_ParFree(&set);
  _KT_Close();
  printf("%s", LocGetCatStr(catalog, 2, "Done\n"));
  LocCloseCat(catalog);
  return 0;
}
C
  cp "$QUEV_SOURCE/examples/parvex/alkanes.prm" .
}

@test "a C program builds against the installed libraries with pkg-config alone" {
  cd "$BATS_TEST_TMPDIR"
  write_client
  export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name quevtools-kintor.pc)")
  flags=$(pkg-config --cflags --libs quevtools-kintor quevtools-locale)
  cc $QUEV_CFLAGS -o client client.c $flags
  run ./client alkanes.prm copy.prm
  [ "$status" -eq 0 ]
  [ "$output" = Fatto ]
  head -n 1 copy.prm | grep -qx '\* client'
  # The search path linked into the client is the libraries' folder itself, written clean.
  libdir=$(realpath -s "$(dirname "$(find "$prefix" -name libkintor.so.1)")")
  [ "$(readelf -d client | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p')" = "$libdir" ]
}

# pc_libdir ROOT PREFIX: the library folder named by the quevtools-kintor.pc installed under
# ROOT, whose prefix must read PREFIX exactly.
pc_libdir() {
  local pc
  pc=$(find "$1" -name quevtools-kintor.pc)
  grep -qxF "prefix=$2" "$pc" || { echo "$pc: $(head -n 1 "$pc"), not $2" >&2; return 1; }
  PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --variable=libdir quevtools-kintor
}

@test "the pkg-config files name the prefix clean, and a staged install the prefix, not the stage" {
  # A prefix given with . and .. and a trailing slash.
  mkdir "$BATS_TEST_TMPDIR/up"
  cmake --install "$QUEV_BUILD" --prefix "$BATS_TEST_TMPDIR/up/./../messy/" >/dev/null
  messy=$(realpath -s "$BATS_TEST_TMPDIR/messy")
  libdir=$(pc_libdir "$messy" "$messy")
  [ -f "$libdir/libkintor.so.1" ]
  DESTDIR="$BATS_TEST_TMPDIR/stage" cmake --install "$QUEV_BUILD" --prefix /opt/quev >/dev/null
  libdir=$(pc_libdir "$BATS_TEST_TMPDIR/stage" /opt/quev)
  [ -f "$BATS_TEST_TMPDIR/stage$libdir/libkintor.so.1" ]
  [[ "$libdir" == /opt/quev/lib*/quevtools ]]
}

@test "a CMake project finds the installed libraries with find_package" {
  cd "$BATS_TEST_TMPDIR"
  write_client
  cat >CMakeLists.txt <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(client C)
find_package(QuevTools 1.0 REQUIRED)
add_executable(client client.c)
target_compile_options(client PRIVATE $QUEV_CFLAGS)
target_link_options(client PRIVATE $QUEV_CFLAGS)
target_link_libraries(client PRIVATE QuevTools::kintor QuevTools::liblocale)
CMAKE
  cmake -S . -B build -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build build >/dev/null
  run build/client alkanes.prm copy.prm
  [ "$status" -eq 0 ]
  [ "$output" = Fatto ]
}
