# bash completion for brimvale and brimvale-check.
#
# The options are read from the program's own --help each time, so that an
# option added to the program completes without a change here.

# Prints one line per option of the program $1: "OPTION LONG ARG", LONG the
# option's long form and ARG empty when it takes none. A help line is
# "  -p, --playlist NAME  text" or "      --jobs N  text": the flags end at
# the first two spaces.
_brimvale_options() {
  local line flags
  while IFS= read -r line; do
    [[ $line =~ ^\ +(-.*)$ ]] || continue
    flags=${BASH_REMATCH[1]%%  *}
    if [[ $flags =~ ^(-[[:alnum:]]),\ (--[^ ]+)(\ (.*))?$ ]]; then
      printf '%s %s %s\n' "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" \
        "${BASH_REMATCH[4]}"
      printf '%s %s %s\n' "${BASH_REMATCH[2]}" "${BASH_REMATCH[2]}" \
        "${BASH_REMATCH[4]}"
    elif [[ $flags =~ ^(-[^ ]+)(\ (.*))?$ ]]; then
      printf '%s %s %s\n' "${BASH_REMATCH[1]}" "${BASH_REMATCH[1]}" \
        "${BASH_REMATCH[3]}"
    fi
  done < <(command "$1" --help 2>/dev/null)
}

# The playlist names of the export $2, as brimvale $1 lists them ("COUNT
# NAME"), one a line; a name shown in quotes (it has leading or trailing
# spaces) without them.
_brimvale_playlists() {
  local line name
  while IFS= read -r line; do
    name=${line#* }
    [[ ${#name} -ge 2 && $name == \"*\" ]] && name=${name:1:${#name}-2}
    printf '%s\n' "$name"
  done < <(command "$1" --list-playlists -- "$2" 2>/dev/null)
}

# The character set names iconv knows, one a line; iconv -l prints them one
# a line or comma-separated, each ending in "//".
_brimvale_encodings() {
  iconv -l 2>/dev/null | tr ',' '\n' | sed -n 's/^[[:space:]]*\([^[:space:]/]*\)\/*[[:space:]]*$/\1/p'
}

# Sets COMPREPLY to the lines of $1 that begin with $cur as the shell reads
# it, kept whole (a name may hold spaces); readline quotes them as it does
# file names.
_brimvale_reply_lines() {
  local line typed
  typed=$(_brimvale_dequote "$cur")
  COMPREPLY=()
  while IFS= read -r line; do
    [[ -n $line && $line == "$typed"* ]] && COMPREPLY+=("$line")
  done <<<"$1"
  compopt -o filenames 2>/dev/null
  declare -F __ltrim_colon_completions >/dev/null &&
    __ltrim_colon_completions "$cur"
}

# $1 with a leading "~/" read as the home folder, as the shell would run it.
_brimvale_program() {
  local prog=$1
  # shellcheck disable=SC2088 # the word as typed, its tilde not expanded
  [[ $prog == "~/"* ]] && prog=$HOME/${prog#"~/"}
  printf '%s' "$prog"
}

# A word as the shell reads it: its quotes and backslashes taken away.
_brimvale_dequote() {
  local w=$1
  if [[ $w == \'*\' || $w == \"*\" ]]; then
    w=${w:1:${#w}-2}
  elif [[ $w == [\'\"]* ]]; then
    w=${w:1}
  fi
  printf '%s' "${w//\\/}"
}

# Folders (with -d) or files that begin with $cur, through bash-completion
# where it is loaded.
_brimvale_files() {
  if declare -F _filedir >/dev/null; then
    _filedir "$@"
  elif [[ ${1:-} == -d ]]; then
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}

# The argument of option $1 (its long form $2, argument name $3); the
# playlist operand is $4.
_brimvale_argument() {
  case $2 in
    --playlist)
      COMPREPLY=()
      [[ -n $4 ]] && _brimvale_reply_lines "$(_brimvale_playlists "$prog" "$4")"
      ;;
    --encoding) _brimvale_reply_lines "$(_brimvale_encodings)" ;;
    *)
      case $3 in
        DIR) _brimvale_files -d ;;
        FILE) _brimvale_files ;;
        *) COMPREPLY=() ;;
      esac
      ;;
  esac
}

_brimvale() {
  local cur prev words cword split
  if declare -F _init_completion >/dev/null; then
    _init_completion -s -n : || return
  else
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
    cur=${words[cword]}
    prev=${words[cword - 1]}
  fi
  local prog opts opt canon arg
  prog=$(_brimvale_program "${words[0]}")
  opts=$(_brimvale_options "$prog")
  local -A longs=() args=()
  while read -r opt canon arg; do
    [[ -n $opt ]] || continue
    longs[$opt]=$canon
    args[$opt]=$arg
  done <<<"$opts"

  # The operands on the line, apart from the word being completed: those
  # before it tell its place; the playlist may also come after it. After
  # "--" every word is an operand.
  local before=() after=() listing=false ended=false operand=false i w
  for ((i = 1; i < ${#words[@]}; i++)); do
    if ((i == cword)); then
      operand=$ended
      continue
    fi
    w=${words[i]}
    if ! $ended && [[ $w == -- ]]; then
      ended=true
    elif ! $ended && [[ $w == -* && $w != - ]]; then
      [[ ${longs[$w]:-} == --list-playlists ]] && listing=true
      [[ -n ${args[$w]:-} ]] && ((i++))
    elif ((i < cword)); then
      before+=("$(_brimvale_dequote "$w")")
    else
      after+=("$(_brimvale_dequote "$w")")
    fi
  done

  prev=${prev:-" "}  # a key the tables cannot hold
  if [[ -n ${args[$prev]:-} ]] && ! $operand; then
    local playlist=${before[0]:-${after[0]:-}}
    _brimvale_argument "$prev" "${longs[$prev]}" "${args[$prev]}" "$playlist"
    return
  fi
  if ! $operand && [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(cut -d' ' -f1 <<<"$opts")" -- "$cur")
    return
  fi
  # brimvale-check's one operand and brimvale's second are a card folder
  # (or a folder read as an input); brimvale's first is an input, and any
  # later one another input or the card folder.
  if [[ ${words[0]##*/} == brimvale-check ]] ||
    { ! $listing && ((${#before[@]} == 1)); }; then
    _brimvale_files -d
  elif ((${#before[@]} == 0)) || ! $listing; then
    _brimvale_files
  else
    COMPREPLY=()
  fi
}

complete -F _brimvale brimvale brimvale-check
