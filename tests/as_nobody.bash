# Loaded by the bats files whose cases run the programs as the ordinary user nobody, as they run
# when the suite runs as root. nobody may not reach the build folder (a clone under /root, or
# under a folder made by mktemp -d), so those cases run copies.

# reachable_programs: copies the built programs, and the libraries of the build folder they
# load, into a fresh folder under /tmp that every user can reach, laid out as in the build folder
# so that each program finds its libraries by its own search path; prints the copies' bin folder.
# The caller removes that folder's parent when done.
reachable_programs() {
  local build copy program soname library relative
  build=$(realpath "$QUEV_BIN/..")
  copy=$(mktemp -d /tmp/quev-programs-XXXXXX)
  mkdir "$copy/bin"
  for program in "$QUEV_BIN"/pagrel "$QUEV_BIN"/parvex "$QUEV_BIN"/quevencode; do
    cp "$program" "$copy/bin/"
    while read -r soname library; do
      library=$(realpath "$library")
      case $library in
        "$build"/*)
          relative=$(dirname "${library#"$build"/}")
          mkdir -p "$copy/$relative"
          cp "$library" "$copy/$relative/$soname"
          ;;
      esac
    done < <(ldd "$program" | awk '$2 == "=>" && $3 ~ /^\// { print $1, $3 }')
  done
  chmod -R a+rX "$copy"
  echo "$copy/bin"
}

# as_nobody COMMAND...: runs COMMAND as nobody, group nogroup and no other group.
as_nobody() {
  setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
}
