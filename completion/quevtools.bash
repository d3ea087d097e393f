# bash completion for the programs of Quev Tools: pagrel, quevencode, parvex and quevkeygen.
# Installed once per program under bash-completion's completions folder; sourcing it by hand
# works as well.

# Completes the word being typed as a file name.
_quevtools_files() {
  local IFS=$'\n'
  COMPREPLY=($(compgen -f -- "$1" || :))
  compopt -o filenames 2>/dev/null || :
}

# Completes the word being typed as a folder name.
_quevtools_dirs() {
  local IFS=$'\n'
  COMPREPLY=($(compgen -d -- "$1" || :))
  compopt -o filenames 2>/dev/null || :
}

# Completes the word being typed from a list of words.
_quevtools_words() {
  local IFS=$' \t\n'
  COMPREPLY=($(compgen -W "$1" -- "$2" || :))
}

_quevtools() {
  local program=${1##*/}
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=""
  [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  case $program in
    pagrel)
      case $prev in
        -f | -h | -o) _quevtools_files "$cur"; return ;;
        -t) return ;; # a title: nothing to offer
      esac
      if [[ $cur == -* ]]; then
        _quevtools_words "-c -f -h -o -s -t --check-links --help --version" "$cur"
      else
        _quevtools_files "$cur"
      fi
      ;;
    quevencode)
      case $prev in
        -b | -l | -T | --timeout | -w | --window) return ;; # a number
        -C | --directory) _quevtools_dirs "$cur"; return ;;
      esac
      # bash splits "--directory=DIR" at the "=".
      if [ "$prev" = "=" ] && [ "${COMP_WORDS[COMP_CWORD - 2]:-}" = --directory ]; then
        _quevtools_dirs "$cur"
        return
      fi
      if [[ $cur == -* ]]; then
        _quevtools_words "-b -C -d -f -l -r -t -T -w --directory= --help --reply --test --timeout= --version --window=" "$cur"
        [[ ${COMPREPLY[0]:-} == *= ]] && compopt -o nospace 2>/dev/null
      else
        _quevtools_files "$cur"
      fi
      ;;
    parvex)
      # OUTPUT, then the inputs; --help and --version stand alone.
      if [ "$COMP_CWORD" -eq 1 ] && [[ $cur == --* ]]; then
        _quevtools_words "--help --version" "$cur"
      else
        _quevtools_files "$cur"
      fi
      ;;
    quevkeygen)
      [ "$COMP_CWORD" -eq 1 ] && _quevtools_words "--help --version" "$cur"
      ;;
  esac
  return 0
}

complete -F _quevtools pagrel quevencode parvex quevkeygen
