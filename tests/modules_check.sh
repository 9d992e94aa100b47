#!/usr/bin/env bash
# Which of the audio modules a run maps, as the dynamic loader tells it: a
# plain copy none, a converting run the audio module but not the loudness
# one (nor libavfilter), a run whose --gain measures a track the loudness
# module too.
# Usage: modules_check.sh BRIMVALE PLAYLIST
set -euo pipefail
bin=$1
playlist=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "modules: $*"; exit 1; }

# The libraries the run of brimvale with arguments "$@" loaded, one a line.
loaded() {
  rm -rf "$work/card" "$work/cache" && mkdir "$work/card"
  XDG_CACHE_HOME=$work/cache LD_DEBUG=files "$bin" "$@" "$playlist" "$work/card" \
    2>"$work/log" >/dev/null || fail "brimvale $* failed: $(tail -n3 "$work/log")"
  sed -n 's/.*file=\([^ ]*\) .*/\1/p' "$work/log" | sort -u
}

maps() { grep -q "$2" <<<"$1"; }

libs=$(loaded)
! maps "$libs" 'brimvale-\|libav' || fail "a plain copy loaded: $(grep 'brimvale-\|libav' <<<"$libs")"
libs=$(loaded --convert)
maps "$libs" brimvale-audio.so || fail "a converting run did not load the audio module"
! maps "$libs" 'brimvale-loudness\|libavfilter' ||
  fail "a converting run without --gain loaded: $(grep 'loudness\|libavfilter' <<<"$libs")"
libs=$(loaded --convert --gain track)
maps "$libs" brimvale-loudness.so || fail "--gain measured without the loudness module"
maps "$libs" libavfilter || fail "the loudness module did not bring in libavfilter"
echo "modules: as each run needs"
