#!/usr/bin/env bash
# No source outside src/platform includes an operating system's own header:
# every call to the system goes through the platform layer, so that another
# system needs a branch there and nothing else.
# Usage: os_headers_check.sh SOURCE_DIR
set -euo pipefail
cd "$1/src"
headers='sys/|fcntl\.h|unistd\.h|dlfcn\.h|iconv\.h|locale\.h|dirent\.h|termios\.h|poll\.h|spawn\.h|pwd\.h|grp\.h|mach-o/|mntent\.h'
pattern="^[[:space:]]*#[[:space:]]*include[[:space:]]*<($headers)"
sources=$(find . -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' -o -name '*.in' \))
# The pattern must find the layer's own includes, or it finds nothing.
if ! grep -qE "$pattern" platform/*.cpp; then
  echo "the header pattern matches nothing in src/platform"
  exit 1
fi
found=$(grep -nE "$pattern" $(grep -v '^\./platform/' <<<"$sources") || true)
if [ -n "$found" ]; then
  echo "system headers outside src/platform:"
  echo "$found"
  exit 1
fi
