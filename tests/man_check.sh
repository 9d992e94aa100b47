#!/usr/bin/env bash
# Renders each manual page as man shows it, from a folder other than the
# build's: the source tree's and the built one render cleanly, the built one
# carries the programs' version, and the checker's page shows its table as
# the checker prints it (where the build has audio, which the checker needs).
# The synopsis the programs print (their usage lines, the order of the
# operands a hint names) is the one the manual pages and the README show.
# Usage: man_check.sh BUILD_DIR SOURCE_DIR [AUDIO: ON or OFF]
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
command -v man >/dev/null || { echo "man not found"; exit 77; }
fail() { echo "man: $*"; exit 1; }
cd "$(mktemp -d)"
trap 'rm -rf "$PWD"' EXIT
version=$("$build/brimvale" --version)
render() {  # page file; prints what man shows
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$1" 2>err || fail "$1 does not render"
  [ ! -s err ] || fail "$1: $(cat err)"
  # Every warning groff has, stray text after a macro among them.
  if command -v groff >/dev/null; then
    groff -ww -man -z -Tutf8 "$1" 2>err || fail "groff fails on $1"
    [ ! -s err ] || fail "$1: $(cat err)"
  fi
}
for page in brimvale.1 brimvale-check.1; do
  render "$source/man/$page" >/dev/null
  text=$(render "$build/man/$page")
  [[ $text == *"$version"* ]] || fail "$page does not say $version"
  [ "$(zcat "$build/man/$page.gz")" = "$(cat "$build/man/$page")" ] ||
    fail "$page.gz is not the built page"
done
# Each line as the rendered page shows it, without its indent and with
# one space between words.
lines() { render "$1" | sed -e 's/^ *//' -e 's/  */ /g'; }
has() { grep -qF -- "$2" <<<"$1"; }  # page_text what
brimvale_text=$(lines "$source/man/brimvale.1")
check_text=$(lines "$source/man/brimvale-check.1")
readme=$(sed -n '/^    brimvale/s/^ *//p' "$source/README.md")
mkdir card_in out
touch card_in/SD_F_000.MGR
for words in "" "--list-playlists" "$PWD/card_in $PWD/out"; do
  # shellcheck disable=SC2086 # words are several operands
  said=$(cd "$build" && PATH=.:$PATH brimvale $words 2>/dev/null) || true
  said=${said%%$'\n'*}
  case $said in
    *"the order is "*)
      order=${said##*the order is }
      synopsis="${order%% *} [options] ${order#* }"
      has "$brimvale_text" "$synopsis" ||
        fail "brimvale.1's SYNOPSIS lacks: $synopsis"
      grep -qixF -- "$synopsis" <<<"$readme" ||
        fail "the README's synopsis lacks: $synopsis" ;;
    *) has "$brimvale_text" "$said" || fail "brimvale.1 lacks: $said" ;;
  esac
done
said=$(cd "$build" && PATH=.:$PATH brimvale-check 2>/dev/null) || true
said=${said%%$'\n'*}
has "$check_text" "$said" || fail "brimvale-check.1 lacks: $said"
grep -qixF -- "brimvale-check [options] CARD_DIR" <<<"$readme" ||
  fail "the README's synopsis lacks brimvale-check's"
[ "${3:-ON}" != OFF ] || exit 0
mkdir card
out=$("$build/brimvale-check" card) || true
heading=${out%%$'\n'*}
grep -qxF -- "$heading" "$build/man/brimvale-check.1" ||
  fail "brimvale-check.1's example lacks the heading: $heading"
# Both pages' examples show the bundled example's card as the checker
# prints it (the rows with ASCII titles; the others' sizes then pair too).
mkdir example_card
"$build/brimvale" --quiet "$build/example/Example.xml" example_card >/dev/null
rows=$("$build/brimvale-check" example_card) || true
brimvale_example=$(lines "$source/man/brimvale.1" | sed -n '/^EXAMPLE/,$p')
check_example=$(lines "$source/man/brimvale-check.1" | sed -n '/^EXAMPLE/,$p')
while IFS= read -r row; do
  ! LC_ALL=C grep -q '[^ -~]' <<<"$row" || continue
  row=$(sed -e 's/^ *//' -e 's/  */ /g' <<<"$row")
  # The record's lines name the run's own paths.
  case $row in "filled from "* | "with options: "*) continue ;; esac
  has "$brimvale_example" "$row" || fail "brimvale.1's example lacks: $row"
  has "$check_example" "$row" || fail "brimvale-check.1's example lacks: $row"
done <<<"$rows"
