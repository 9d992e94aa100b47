#!/usr/bin/env bash
# Builds the Windows zip in BUILD_DIR (a build with cmake/mingw-w64.cmake),
# checks what it holds and that its programs need no DLL but the system's,
# unpacks it into a fresh folder and, under a fresh wine prefix, runs the
# unpacked brimvale.exe --convert onto a card given as a drive letter (the
# bundled example, a UTF-8 M3U8 with non-ASCII names given relative, a
# CP932 M3U with backslashes and CRLF) and brimvale-check.exe on each card.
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
# Runs the unpacked brimvale.exe with the arguments in folder $1 onto a
# fresh card as drive E:\, then brimvale-check.exe on it.
card_run() {
  local dir=$1
  shift
  rm -rf "$work/card" && mkdir "$work/card"
  (cd "$dir" && wine "$top/brimvale.exe" --no-progress "$@" 'E:\') >"$work/run.out" 2>&1 ||
    fail "brimvale.exe $* failed: $(cat "$work/run.out")"
  [ -f "$work/card/SD_F_000.MGR" ] || fail "$*: no index on the card: $(cat "$work/run.out")"
  (cd "$dir" && wine "$top/brimvale-check.exe" 'E:\') >"$work/check.out" 2>&1 ||
    fail "brimvale-check.exe after $*: $(cat "$work/check.out")"
}
ln -s "$work/card" "$prefix/dosdevices/e:"
card_run "$top" --convert 'example\Example.m3u8'
# The example's tracks under non-ASCII names: a UTF-8 M3U8 so named, given
# relative, and a CP932 M3U with backslashes and CRLF.
mkdir -p "$work/music/曲"
cp "$top/example/audio/02 青い空.m4a" "$work/music/曲/青い空.m4a"
cp "$top/example/audio/03 Rock & Roll Nights.mp3" "$work/music/曲/ロック.mp3"
printf '%s\n' '#EXTM3U' '青い空.m4a' 'ロック.mp3' >"$work/music/曲/リスト.m3u8"
card_run "$work/music" --convert '曲\リスト.m3u8'
printf '#EXTM3U\r\n曲\\ロック.mp3\r\n曲\\青い空.m4a\r\n' | iconv -f UTF-8 -t CP932 >"$work/music/cp932.m3u"
card_run "$work/music" --convert --encoding CP932 cp932.m3u
echo "zip: $name.zip runs from a fresh folder: the example, a UTF-8 M3U8 and a CP932 M3U"
