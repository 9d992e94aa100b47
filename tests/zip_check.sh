#!/usr/bin/env bash
# Builds the Windows zip in BUILD_DIR (a build with cmake/mingw-w64.cmake),
# checks what it holds and that its programs need no DLL but the system's,
# unpacks it into a fresh folder and, under a fresh wine prefix, runs the
# unpacked brimvale.exe --convert on the bundled example onto a card given
# as a drive letter, and brimvale-check.exe on that card.
# Usage: zip_check.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'WINEPREFIX=$work/prefix wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "zip: $*"; exit 1; }

(cd "$build" && cpack -G ZIP -B "$work/out") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
name=brimvale-$version-win64
zip=$work/out/$name.zip
[ -f "$zip" ] || fail "no $name.zip: $(ls "$work/out")"

mkdir "$work/unpacked"
(cd "$work/unpacked" && unzip -q "$zip")
top=$work/unpacked/$name
for f in brimvale.exe brimvale-check.exe brimvale-audio.dll brimvale-loudness.dll README.txt LICENSE.txt \
  licenses/FFmpeg.txt example/Example.m3u8; do
  [ -f "$top/$f" ] || fail "$name.zip lacks $f"
done
# Only the system's DLLs: the C++ runtime and FFmpeg are inside.
system_dlls='^(kernel32|msvcrt|shell32|user32|advapi32|bcrypt|ole32|ws2_32)\.dll$'
for f in brimvale.exe brimvale-check.exe brimvale-audio.dll brimvale-loudness.dll; do
  while read -r dll; do
    [[ ${dll,,} =~ $system_dlls ]] || fail "$f needs $dll, which the zip does not hold"
  done < <(x86_64-w64-mingw32-objdump -p "$top/$f" | awk '/DLL Name:/ { print $3 }')
done

prefix=$work/prefix
wine() { "$here/wine_run.sh" "$prefix" "$@"; }
wine "$top/brimvale.exe" --version >/dev/null || fail "brimvale.exe does not run"
mkdir "$work/card"
ln -s "$work/card" "$prefix/dosdevices/e:"
(cd "$top" && wine brimvale.exe --no-progress --convert 'example\Example.m3u8' 'E:\') \
  >"$work/run.out" 2>&1 || fail "brimvale.exe --convert failed: $(cat "$work/run.out")"
[ -f "$work/card/SD_F_000.MGR" ] || fail "no index on the card: $(cat "$work/run.out")"
(cd "$top" && wine brimvale-check.exe 'E:\') >"$work/check.out" 2>&1 ||
  fail "brimvale-check.exe: $(cat "$work/check.out")"
echo "zip: $name.zip runs the example from a fresh folder"
