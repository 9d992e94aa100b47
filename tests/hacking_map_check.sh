#!/usr/bin/env bash
# HACKING.md's map names only what the sources hold: each name it puts in
# backticks that reads as one of the code's (camelCase, a kConstant, or a
# call such as NEEDS_AUDIO()) is in the code of some source, outside a
# comment.
# (CMake's own names, such as a variable, count when the build files use
# them.)
# Usage: hacking_map_check.sh SOURCE_DIR
set -euo pipefail
cd "$1"
names=$(grep -oE '`[^`]+`' HACKING.md | tr -d '`' | sed 's/()$//' |
  grep -xE '[a-z][a-z0-9]*[A-Z][A-Za-z0-9_]*|k[A-Z][A-Za-z0-9_]*|[A-Z][A-Z0-9_]*_[A-Z0-9_]+' |
  sort -u)
[ "$(wc -l <<<"$names")" -gt 20 ] || { echo "too few names found"; exit 1; }
# Every word of the sources' code lines (comments left out), one a line.
code=$(find src tests fuzz tools bench cmake CMakeLists.txt -type f \
  \( -name '*.cpp' -o -name '*.h' -o -name '*.in' -o -name '*.inc' -o -name '*.sh' \
  -o -name '*.cmake' -o -name CMakeLists.txt \) \
  -exec sed -E -e 's://.*$::' -e '/^[[:space:]]*#[[:space:]]/d' {} + |
  grep -oE '[A-Za-z_][A-Za-z0-9_]*' | sort -u)
missing=$(comm -23 <(echo "$names") <(echo "$code"))
if [ -n "$missing" ]; then
  echo "HACKING.md names what no source holds:"
  echo "$missing"
  exit 1
fi
