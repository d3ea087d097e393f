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

# _quevtools_files_like PATTERN WORD: completes WORD as the name of a file that matches the
# extended pattern PATTERN, or of a folder to go into; as any file name when none matches.
_quevtools_files_like() {
  local IFS=$'\n' extglob
  extglob=$(shopt -p extglob || :)
  shopt -s extglob
  COMPREPLY=($({ compgen -f -X "!$1" -- "$2" || :; compgen -d -- "$2" || :; } | sort -u))
  eval "$extglob"
  [ "${#COMPREPLY[@]}" -gt 0 ] || COMPREPLY=($(compgen -f -- "$2" || :))
  compopt -o filenames 2>/dev/null || :
}

# Completes the word being typed from a list of words; a word that ends in "=" (an option that
# takes its value after it) gets no space after it.
_quevtools_words() {
  local IFS=$' \t\n'
  COMPREPLY=($(compgen -W "$1" -- "$2" || :))
  if [[ ${COMPREPLY[0]:-} == *= ]]; then compopt -o nospace 2>/dev/null || :; fi
}

_quevtools_html='*.@([hH][tT][mM]|[hH][tT][mM][lL])'
_quevtools_lists='*.@(txt|lst|list|TXT|LST|LIST)'
_quevtools_parameters='*.@(prm|par|inp|str|PRM|PAR|INP|STR)'
_quevtools_structures='*.@(psf|PSF)'

# parvex: options before OUTPUT, then OUTPUT and the inputs, parameter and stream files first;
# PSF files first after --check.
_quevtools_parvex() {
  local cur=$1 prev=$2 option=$3
  if [ "$option" = --conflicts ] || [ "$prev" = --conflicts ]; then
    _quevtools_words "note warn error" "$cur"
    return
  fi
  if [ "$option" = --check ] || [ "$prev" = --check ]; then
    _quevtools_files_like "$_quevtools_structures" "$cur"
    return
  fi
  # The word being typed is an option only while every word before it is an option or the value
  # of one; "--" ends the options.
  local i=1 word
  while [ "$i" -lt "$COMP_CWORD" ]; do
    word=${COMP_WORDS[i]}
    case $word in
      --conflicts | --check)
        # Its value, after "=" or as the next word.
        [ "${COMP_WORDS[i + 1]:-}" = "=" ] && i=$((i + 1))
        i=$((i + 1))
        ;;
      --*) [ "$word" != -- ] || break ;;
      *) break ;;
    esac
    i=$((i + 1))
  done
  if [ "$i" -ge "$COMP_CWORD" ] && [[ $cur == -* ]]; then
    local offered="--check= --conflicts= --"
    [ "$COMP_CWORD" -eq 1 ] && offered="$offered --help --version"
    _quevtools_words "$offered" "$cur"
  else
    _quevtools_files_like "$_quevtools_parameters" "$cur"
  fi
}

_quevtools() {
  local program=${1##*/}
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=""
  [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # bash splits "--name=value" at the "=": right after it the word being typed is the "=" itself,
  # then the value, with the "=" before it. `option` is the name a value is typed for.
  local option=""
  if [ "$cur" = "=" ] && [[ $prev == --* ]]; then
    option=$prev
    cur=""
  elif [ "$prev" = "=" ] && [ "$COMP_CWORD" -gt 1 ]; then
    option=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  COMPREPLY=()
  case $program in
    pagrel)
      case $prev in
        -h) _quevtools_files_like "$_quevtools_html" "$cur"; return ;;
        -f) _quevtools_files_like "$_quevtools_lists" "$cur"; return ;;
        -o) _quevtools_files "$cur"; return ;;
        -t) return ;; # a title: nothing to offer
      esac
      if [[ $cur == -* ]]; then
        _quevtools_words "-c -f -h -k -o -s -t --check-links --help --keep-links --keep-styles --toc --version" "$cur"
      else
        _quevtools_files_like "$_quevtools_html" "$cur"
      fi
      ;;
    quevencode)
      case $prev in
        -b | -l | -T | --timeout | -w | --window) return ;; # a number
        -C | --directory) _quevtools_dirs "$cur"; return ;;
      esac
      if [ "$option" = --directory ]; then
        _quevtools_dirs "$cur"
      elif [[ $cur == -* ]]; then
        _quevtools_words "-b -C -d -f -l -r -t -T -w --directory= --help --reply --test --timeout= --version --window=" "$cur"
      else
        _quevtools_files "$cur"
      fi
      ;;
    parvex)
      _quevtools_parvex "$cur" "$prev" "$option"
      ;;
    quevkeygen)
      if [ "$prev" = -o ]; then
        _quevtools_files "$cur"
      elif [[ $cur == -* ]]; then
        local offered="-o --raw"
        [ "$COMP_CWORD" -eq 1 ] && offered="$offered --help --version"
        _quevtools_words "$offered" "$cur"
      fi
      ;;
  esac
  return 0
}

complete -F _quevtools pagrel quevencode parvex quevkeygen
