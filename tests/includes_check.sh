#!/usr/bin/env bash
# The sources' own includes point the right way and are used:
# - the card and write stages include nothing of the input stage but the
#   record it fills and what the record's locations name
#   (input/playlist_record.h, input/record_location.h);
# - a file that includes a header of the tree names at least one of the
#   names that header declares at its top level (a type, an alias, a
#   constant, a function or a macro); its own header aside.
# Usage: includes_check.sh SOURCE_DIR
set -euo pipefail
cd "$1/src"
status=0
complain() { echo "$*"; status=1; }

wrong=$(grep -nE '^#include "input/' card/* write/* |
  grep -vE '"input/(playlist_record|record_location)\.h"' || true)
[ -z "$wrong" ] || complain "the card or write stage includes the input stage:
$wrong"

ident='[A-Za-z_][A-Za-z0-9_]*'
# The names header $1 declares at its top level, one a line.
declared() {
  sed -nE \
    -e "s/^(struct|class|union|enum class|enum) ($ident).*/\\2/p" \
    -e "s/^using ($ident) =.*/\\1/p" \
    -e "s/^#define ($ident).*/\\1/p" \
    -e "s/^(inline )?(static )?constexpr [^=({]*[ *&]($ident)(\\[[^]]*\\])* *(=|\\{|;).*/\\3/p" \
    -e "s/^[A-Za-z_][^=;(]*[ *&]($ident)\\(.*/\\1/p" \
    -e "s/^($ident)\\(.*/\\1/p" "$1" |
    grep -vxE 'operator|const|return|if|for|while|switch' | sort -u
}

checked=0
while IFS= read -r file; do
  own="${file%.*}.h"
  # The file's words, without its include lines, one a line.
  words=$(grep -vE '^#include ' "$file" | grep -oE "$ident" | sort -u || true)
  while IFS= read -r header; do
    [ -f "$header" ] || continue  # generated (version.h), or not the tree's
    [ "$header" != "$own" ] || continue
    names=$(declared "$header")
    if [ -z "$names" ]; then
      complain "$header: no declared name found (a pattern to widen)"
      continue
    fi
    checked=$((checked + 1))
    if ! grep -qxFf <(echo "$names") <<<"$words"; then
      complain "$file includes $header and uses none of its names"
    fi
  done < <(sed -nE 's/^#include "([^"]+\.h)".*/\1/p' "$file")
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' \) | sed 's|^\./||' |
  sort)

# The check must have looked at includes, or it finds nothing.
[ "$checked" -gt 100 ] || complain "only $checked includes checked"
exit "$status"
