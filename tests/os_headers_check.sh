#!/usr/bin/env bash
# No source outside src/platform includes an operating system's own header
# or asks which system it is built for: every call to the system goes
# through the platform layer, so that another system needs a branch there
# and nothing else.
# Usage: os_headers_check.sh SOURCE_DIR
set -euo pipefail
cd "$1/src"
headers='sys/|fcntl\.h|unistd\.h|dlfcn\.h|iconv\.h|locale\.h|dirent\.h|termios\.h|poll\.h|spawn\.h|pwd\.h|grp\.h|mach-o/|mntent\.h|windows\.h|io\.h|shellapi\.h|winternl\.h'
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
# Nor a test of the system it is built for; the layer's own branches are
# the pattern's proof.
systems='_WIN32|_WIN64|__MINGW(32|64)__|_MSC_VER|__CYGWIN__|__linux__|__APPLE__|__FreeBSD__|__unix__'
asks="^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif).*($systems)"
if ! grep -qE "$asks" platform/*.h; then
  echo "the system pattern matches nothing in src/platform"
  exit 1
fi
found=$(grep -nE "$asks" $(grep -v '^\./platform/' <<<"$sources") || true)
if [ -n "$found" ]; then
  echo "tests of the system outside src/platform:"
  echo "$found"
  exit 1
fi
