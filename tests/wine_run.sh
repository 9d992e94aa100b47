#!/usr/bin/env bash
# Runs a Windows program under wine in the prefix PREFIX, made on first use:
# no display is needed for console programs, and Mono and Gecko are never
# offered. The Windows build's tests run through it.
# Usage: wine_run.sh PREFIX PROGRAM [ARGUMENT...]
set -euo pipefail
export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
shift
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || { echo "wine_run: wineboot failed in $WINEPREFIX" >&2; exit 1; }
  wineserver -w
fi
exec wine "$@"
