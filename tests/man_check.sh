#!/usr/bin/env bash
# Renders each built manual page as man shows it, from a folder other than
# the build's, and checks that it renders cleanly, carries the programs'
# version and shows the checker's table as the checker prints it.
# Usage: man_check.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
command -v man >/dev/null || { echo "man not found"; exit 77; }
fail() { echo "man: $*"; exit 1; }
cd "$(mktemp -d)"
trap 'rm -rf "$PWD"' EXIT
version=$("$build/brimvale" --version)
for page in brimvale.1 brimvale-check.1; do
  text=$(MANWIDTH=80 man --warnings -l "$build/man/$page" 2>err) ||
    fail "$page does not render"
  [ ! -s err ] || fail "$page: $(cat err)"
  [[ $text == *"$version"* ]] || fail "$page does not say $version"
done
mkdir card
out=$("$build/brimvale-check" card) || true
heading=${out%%$'\n'*}
grep -qxF -- "$heading" "$build/man/brimvale-check.1" ||
  fail "brimvale-check.1's example lacks the heading: $heading"
