#!/usr/bin/env bash
# Types command lines with Tab into an interactive SHELL (bash or zsh) that
# has the completion loaded, and checks the arguments each completed line
# runs with.
# Usage: completion_test.sh SHELL COMPLETION_FILE BIN_DIR FIXTURE_DIR
set -euo pipefail
shell=$1 completion=$2 bin=$3 fixtures=$4
skip=77
command -v script >/dev/null || { echo "script(1) not found"; exit $skip; }
command -v "$shell" >/dev/null || { echo "$shell not found"; exit $skip; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$fixtures/library.xml" .
mkdir card1
touch card2.txt 128.txt
# A program whose help names options brimvale may not have: they complete
# as the help gives them.
cat >fakebv <<'HELP'
#!/bin/sh
echo 'Usage : fakebv [Playlist] [Card]'
echo '  -e, --encoding NAME        read a text playlist in NAME'
HELP
chmod +x fakebv
# The commands only print their arguments (a folder's trailing / dropped,
# which one shell keeps and the other takes away on Enter); completion
# itself runs the real programs.
# shellcheck disable=SC2016 # expanded by the shell under test
show='brimvale() { printf "=>"; printf "<%s>" "${@%/}"; echo; }
brimvale-check() { brimvale "$@"; }
fakebv() { brimvale "$@"; }'

case $shell in
  bash)
    lib=/usr/share/bash-completion/bash_completion
    [ -r $lib ] || { echo "bash-completion not installed"; exit $skip; }
    cat >rc <<RC
source $lib
source "$completion"
complete -F _brimvale fakebv
bind 'set enable-bracketed-paste off'
PATH="$bin:$work:\$PATH"
PS1='$ '
$show
RC
    run=(bash --rcfile rc -i)
    ;;
  zsh)
    mkdir zfunc
    cp "$completion" zfunc/
    cat >.zshrc <<RC
fpath=("$work/zfunc" \$fpath)
autoload -Uz compinit && compinit -u -D
compdef _brimvale fakebv
unset zle_bracketed_paste
path=("$bin" "$work" \$path)
PS1='$ '
$show
RC
    run=(env ZDOTDIR="$work" zsh -d -i)
    ;;
esac

back=$(printf '\002%.0s' {1..12})  # the cursor back over " library.xml"
# What is typed (\t a Tab), and the arguments the line then runs with.
cases=(
  $'brimvale --pl\t' '<--playlist>'
  $'brimvale --list-pl\t library.xml' '<--list-playlists><library.xml>'
  $'brimvale library.xml -p Roc\t' '<library.xml><-p><Rock & Roll>'
  $'brimvale library.xml --playlist=Roa\t' '<library.xml><--playlist=Road Trip>'
  "brimvale -p Roa library.xml$back"$'\t' '<-p><Road Trip><library.xml>'
  $'brimvale library.xml -p " Sp\t' '<library.xml><-p>< Spaced >'
  $'brimvale lib\t' '<library.xml>'
  $'brimvale -- --pl\t' '<--><--pl>'
  $'brimvale library.xml car\t' '<library.xml><card1>'
  $'brimvale library.xml card1 lib\t' '<library.xml><card1><library.xml>'
  $'brimvale --min-r\t' '<--min-rating>'
  $'brimvale --music-folder car\t' '<--music-folder><card1>'
  $'brimvale --bitrate 12\t' '<--bitrate><12>'
  $'brimvale-check --ve\t' '<--version>'
  $'brimvale-check car\t' '<card1>'
  $'fakebv --enc\t' '<--encoding>'
  $'fakebv -e UTF-16L\t' '<-e><UTF-16LE>'
  $'fakebv --encoding ISO_8859-1:198\t' '<--encoding><ISO_8859-1:1987>'
)

type_lines() {
  sleep 1
  local i
  for ((i = 0; i < ${#cases[@]}; i += 2)); do
    printf '%s\n' "${cases[i]}"
    sleep 0.3
  done
  printf 'exit\n'
}
type_lines | timeout 60 script -q -c "${run[*]}" /dev/null >typescript || true
got=$(grep -a '=>' typescript | sed 's/.*=>//; s/\r$//')

want=$(for ((i = 1; i < ${#cases[@]}; i += 2)); do printf '%s\n' "${cases[i]}"; done)
if [ "$got" != "$want" ]; then
  diff <(echo "$want") <(echo "$got") || true
  echo "$shell: completed lines differ (above: - wanted, + got)"
  exit 1
fi
