#!/usr/bin/env bash
# Renders each manual page as man shows it, from a folder other than the
# build's: the source tree's and the built one render cleanly, the built one
# carries the programs' version, and the checker's page shows its table as
# the checker prints it (where the build has audio, which the checker needs).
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
  MANWIDTH=80 man --warnings -l "$1" 2>err || fail "$1 does not render"
  [ ! -s err ] || fail "$1: $(cat err)"
}
for page in brimvale.1 brimvale-check.1; do
  render "$source/man/$page" >/dev/null
  text=$(render "$build/man/$page")
  [[ $text == *"$version"* ]] || fail "$page does not say $version"
  [ "$(zcat "$build/man/$page.gz")" = "$(cat "$build/man/$page")" ] ||
    fail "$page.gz is not the built page"
done
[ "${3:-ON}" != OFF ] || exit 0
mkdir card
out=$("$build/brimvale-check" card) || true
heading=${out%%$'\n'*}
grep -qxF -- "$heading" "$build/man/brimvale-check.1" ||
  fail "brimvale-check.1's example lacks the heading: $heading"
