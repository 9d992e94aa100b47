#!/usr/bin/env bash
# The Windows build, run under wine, writes byte-identical cards to the
# Linux build's (the manifest but for the card files' times, its sources'
# paths and times taken in one form) from the same music, each given as its
# own system gives it, and prints the same lines: an export, -c, -u after a
# shuffle, several inputs, a folder, a CP932 M3U with backslashes and CRLF,
# a UTF-8 M3U8 with non-ASCII names given as a relative argument, a card
# given as a drive letter, a card that is read-only, one too small, and a
# run killed halfway then run again; brimvale-check.exe reads a Linux card
# as brimvale-check does.
# Usage: wine_cards_check.sh LINUX_BUILD WINDOWS_BUILD
# (KEEP_WORK=1 keeps the inputs, cards and outputs in the temporary folder.)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
linux_build=$(cd "$1" && pwd)
win_build=$(cd "$2" && pwd)
source "$here/cards_compare.sh"
fail() { echo "wine cards: $*"; exit 1; }

wine_prefix=$win_build/wine-prefix
wine() { "$here/wine_run.sh" "$wine_prefix" "$@"; }
work=$(mktemp -d)
drive=$wine_prefix/dosdevices/e:
cleanup() {
  rm -f "$drive"
  rm -rf "$work"
}
[ -n "${KEEP_WORK:-}" ] || trap cleanup EXIT

linux_bin=$linux_build/brimvale
win_bin=$win_build/brimvale.exe
wine "$win_bin" --version >/dev/null || fail "$win_bin does not run under wine"
# The Windows form of a path of this machine: wine's drive Z: is /.
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

# The music, in a folder with a non-ASCII name.
in=$work/in
music=$in/音楽
mkdir -p "$music"
tone() { "$linux_build/brimvale_make_audio" "$music/$1" "$2" 44100 2 "$3" >/dev/null; }
tone "01 Morning Light.m4a" 3 440
tone "02 青い空.m4a" 4 523
tone "03 Rock & Roll Nights.mp3" 3 659
tone "04 夜明け.m4a" 5 784
tone "05 Straße.flac" 2 880
percent() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$1"; }
# The example's tracks, and its export twice: the locations each system's own.
mkdir -p "$in/example/audio"
cp "$linux_build"/example/audio/* "$in/example/audio/"
# Each side's own export and CP932 list, written under one name before its
# run (so that both sides' lines name the same files).
export_xml() { sed "s|@BRIMVALE_EXAMPLE_URL@|$1|" "$here/../example/Example.xml.in"; }
export_xml "$(percent "$in/example")" >"$in/linux.xml"
export_xml "/$(percent "Z:$in/example")" >"$in/wine.xml"

# M3U8 lists in the music folder: one, and the same shuffled with one track
# left out.
printf '%s\n' '#EXTM3U' '02 青い空.m4a' '01 Morning Light.m4a' '04 夜明け.m4a' \
  '03 Rock & Roll Nights.mp3' >"$music/リスト.m3u8"
printf '%s\n' '#EXTM3U' '04 夜明け.m4a' '02 青い空.m4a' '01 Morning Light.m4a' \
  >"$music/シャッフル.m3u8"
# A CP932 M3U with CRLF beside the music folder: backslashes for Windows,
# slashes for Linux.
cp932_list() {
  printf '#EXTM3U\r\n#EXTINF:4,サクラ楽団 - 青い空\r\n音楽%s02 青い空.m4a\r\n' "$2"
  printf '#EXTINF:5,サクラ楽団 - 夜明け\r\n音楽%s04 夜明け.m4a\r\n音楽%s01 Morning Light.m4a\r\n' "$2" "$2"
}
cp932_list linux / | iconv -f UTF-8 -t CP932 >"$in/linux.m3u"
cp932_list windows '\' | iconv -f UTF-8 -t CP932 >"$in/wine.m3u"

# A manifest's rows as both systems can share them: a source's path in
# this machine's form (wine's Z:\ is /), its time to Windows' 100 ns.
crossRows() {
  manifestRows "$1" | awk -F'\t' 'BEGIN { OFS = "\t" }
    function shared(path, time) {
      if ($path ~ /^Z:/) { $path = substr($path, 3); gsub(/\\\\/, "/", $path) }
      $time = substr($time, 1, length($time) - 2)
    }
    $1 == "T" { shared(3, 5) }
    $1 == "+" && $2 == "T" { shared(4, 6) }
    { print }'
}
rows_of=crossRows

# Runs one side ($1: linux or wine) in folder $in with the arguments, on
# card $work/SIDE/NAME (the word CARD stands for the card's argument, the
# word IN for the inputs' folder); its standard output and error in
# $work/SIDE/NAME.out and .err, its status in $work/SIDE/NAME.status.
run_side() {
  local side=$1 name=$2 card_arg=$3
  shift 3
  local args=() a
  for a in "$@"; do
    a=${a//CARD/$card_arg}
    if [ "$side" = wine ]; then a=${a//IN/$(winpath "$in")}; else a=${a//IN/$in}; fi
    args+=("$a")
  done
  cp "$in/$side.xml" "$in/Mix.xml"
  cp "$in/$side.m3u" "$in/Mix.m3u"
  local status=0
  if [ "$side" = wine ]; then
    (cd "$in" && wine "$win_bin" --no-progress "${args[@]}") \
      >"$work/$side/$name.out" 2>"$work/$side/$name.err" || status=$?
  else
    (cd "$in" && "$linux_bin" --no-progress "${args[@]}") \
      >"$work/$side/$name.out" 2>"$work/$side/$name.err" || status=$?
  fi
  echo "$status" >"$work/$side/$name.status"
}

# Runs both builds (the Linux one with arguments up to --, the Windows one
# with those after it) each on a card of its own named NAME, and compares
# the cards and the exit statuses. A card folder already there is kept.
both() {
  local name=$1
  shift
  local linux_args=() win_args=()
  while [ "$1" != -- ]; do linux_args+=("$1"); shift; done
  shift
  win_args=("$@")
  mkdir -p "$work/linux/$name" "$work/wine/$name"
  run_side linux "$name" "$work/linux/$name" "${linux_args[@]}"
  run_side wine "$name" "$(winpath "$work/wine/$name")" "${win_args[@]}"
  same_status "$name"
  same_lines "$name" "$work/linux/$name" "$(winpath "$work/wine/$name")"
  compare "$work/linux/$name" "$work/wine/$name" "$name"
}

# A side's lines (of $5: out or err) with the card's argument as CARD, the
# inputs' folder as IN, one kind of separator and no time taken.
lines() {
  local text
  text=$(cat "$work/$1/$2.$5")
  text=${text//"$3"/CARD}
  text=${text//"$4"/IN}
  # A card's record names its inputs as the build that wrote it saw them.
  text=${text//"$in"/IN}
  echo "${text//\\//}" | sed -E 's/ in [0-9]+\.[0-9] s$/ in - s/'
}

# The same lines from both sides on each stream (redirected, so no \r
# either); $4, if given, is the inputs' folder as the wine side names it.
same_lines() {
  local stream
  for stream in out err; do
    [ "$(lines linux "$1" "$2" "$in" $stream)" = "$(lines wine "$1" "$3" "${4:-$(winpath "$in")}" $stream)" ] ||
      fail "$1: the standard ${stream/err/error} lines differ:
$(cat "$work/linux/$1.$stream")
---
$(cat "$work/wine/$1.$stream")"
  done
}

same_status() {
  local l w
  l=$(cat "$work/linux/$1.status")
  w=$(cat "$work/wine/$1.status")
  [ "$l" = "$w" ] || fail "$1: exit status $l on Linux, $w under wine:
$(cat "$work/linux/$1.out" "$work/linux/$1.err")
---
$(cat "$work/wine/$1.out" "$work/wine/$1.err")"
}

# A card that was written as row $1's, for row $2.
copy_card() {
  for side in linux wine; do cp -a "$work/$side/$1" "$work/$side/$2"; done
}

# Each row in a subshell of its own: a row that fails says why, and the
# others still run.
failed=()
row() {
  set +e
  (
    set -e
    "$@"
  )
  local status=$?
  set -e
  [ "$status" -eq 0 ] || failed+=("$1")
}

plain() { both plain IN/Mix.xml CARD -- IN\\Mix.xml CARD; }
convert() { both convert -c IN/Mix.xml CARD -- -c IN\\Mix.xml CARD; }
list() { both list 音楽/リスト.m3u8 CARD -- 音楽\\リスト.m3u8 CARD; }
update() {  # after a shuffle and a track left out
  copy_card list update
  both update -u 音楽/シャッフル.m3u8 CARD -- -u 音楽\\シャッフル.m3u8 CARD
}
inputs() {
  both inputs 音楽/リスト.m3u8 IN/Mix.xml CARD -- \
    音楽\\リスト.m3u8 IN\\Mix.xml CARD
}
folder() { both folder -c 音楽 CARD -- -c 音楽 CARD; }
cp932() { both cp932 --encoding CP932 Mix.m3u CARD -- --encoding CP932 Mix.m3u CARD; }

# brimvale-check.exe reads the Linux build's converted card as
# brimvale-check does.
checked() {
  local card=$work/linux/convert side status
  for side in linux wine; do
    status=0
    if [ "$side" = wine ]; then
      wine "$win_build/brimvale-check.exe" "$(winpath "$card")" || status=$?
    else
      "$linux_build/brimvale-check" "$card" || status=$?
    fi >"$work/$side/check.out" 2>"$work/$side/check.err"
    echo "$status" >"$work/$side/check.status"
  done
  same_status check
  # The card names its sources as Linux wrote them.
  same_lines check "$card" "$(winpath "$card")" "$in"
}

# The card as a drive letter of wine's: E:\ and E: alike.
drive() {
  local form name
  for form in 'E:\' 'E:'; do
    name=drive-${form//[:\\]/}
    mkdir -p "$work/linux/$name" "$work/wine/$name"
    ln -sfn "$work/wine/$name" "$drive"
    run_side linux "$name" "$work/linux/$name" 音楽/リスト.m3u8 CARD
    run_side wine "$name" "$form" 音楽\\リスト.m3u8 CARD
    same_status "$name"
    compare "$work/linux/$name" "$work/wine/$name" "$name"
  done
}

# A read-only card (a read-only mount where this machine mounts): the
# update is refused alike, the card as it was.
ro_mount() {
  mount --bind "$1" "$1" 2>/dev/null || return 1
  mount -o remount,ro,bind "$1" 2>/dev/null
}
readonly_card() {
  copy_card list readonly
  trap 'umount "$work/linux/readonly" "$work/wine/readonly" 2>/dev/null || true' EXIT
  if ! ro_mount "$work/linux/readonly" || ! ro_mount "$work/wine/readonly"; then
    echo "wine cards: read-only card skipped: this machine mounts nothing"
    return
  fi
  local -A before
  local side
  for side in linux wine; do before[$side]=$(cd "$work/$side/readonly" && md5sum ./*); done
  both readonly -u 音楽/シャッフル.m3u8 CARD -- -u 音楽\\シャッフル.m3u8 CARD
  [ "$(cat "$work/linux/readonly.status")" != 0 ] || fail "readonly: the update was not refused"
  for side in linux wine; do
    [ "${before[$side]}" = "$(cd "$work/$side/readonly" && md5sum ./*)" ] ||
      fail "readonly: the card changed ($side)"
  done
}

# A card too small for the playlist (a small tmpfs where this machine
# mounts): refused alike, with the card left empty.
small_card() {
  local side
  mkdir -p "$work/linux/small" "$work/wine/small"
  trap 'umount "$work/linux/small" "$work/wine/small" 2>/dev/null || true' EXIT
  if ! mount -t tmpfs -o size=160k tmpfs "$work/linux/small" 2>/dev/null ||
    ! mount -t tmpfs -o size=160k tmpfs "$work/wine/small" 2>/dev/null; then
    echo "wine cards: small card skipped: this machine mounts nothing"
    return
  fi
  run_side linux small "$work/linux/small" 音楽/リスト.m3u8 CARD
  run_side wine small "$(winpath "$work/wine/small")" 音楽\\リスト.m3u8 CARD
  same_status small
  same_lines small "$work/linux/small" "$(winpath "$work/wine/small")"
  [ "$(cat "$work/linux/small.status")" != 0 ] || fail "small: the run was not refused"
  for side in linux wine; do
    [ -z "$(ls -A "$work/$side/small")" ] || fail "small: the card was written ($side)"
  done
}

# A run killed once the card has some of its tracks, then the same run: the
# card the Linux build writes uninterrupted.
killed() {
  local i pid
  for i in $(seq -w 0 199); do cp "$linux_build/example/audio/04 Dawn.m4a" "$music/long $i.m4a"; done
  (cd "$music" && printf '%s\n' "long "*.m4a) >"$music/long.m3u8"
  mkdir -p "$work/linux/killed" "$work/wine/killed"
  run_side linux killed "$work/linux/killed" 音楽/long.m3u8 CARD
  (cd "$in" && exec "$here/wine_run.sh" "$wine_prefix" "$win_bin" --no-progress 音楽\\long.m3u8 "$(winpath "$work/wine/killed")") \
    >"$work/wine/killed-first.out" 2>&1 &
  pid=$!
  until [ -e "$work/wine/killed/SDS_0040.3g2" ] || ! kill -0 "$pid" 2>/dev/null; do sleep 0.01; done
  kill -9 "$pid" 2>/dev/null || fail "killed: the run ended before it could be killed"
  wait "$pid" 2>/dev/null || true
  run_side wine killed "$(winpath "$work/wine/killed")" 音楽\\long.m3u8 CARD
  same_status killed
  compare "$work/linux/killed" "$work/wine/killed" killed
}

for name in plain convert checked list update inputs folder cp932 drive readonly_card small_card killed; do
  row "$name"
done
[ ${#failed[@]} -eq 0 ] || fail "rows that differ: ${failed[*]}"
echo "wine cards: the same cards in every row"
