#!/usr/bin/env bash
# Two builds of brimvale (the system's platform branch and the generic POSIX
# one) write byte-identical cards for the same runs (the manifest but for
# the times of the card's own files): a plain copy, a
# converting run, an update after a track was removed from the card, and
# the index of a folder input.
# Usage: same_cards_check.sh BRIMVALE OTHER_BRIMVALE PLAYLIST
set -euo pipefail
one=$1
other=$2
playlist=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "same cards: $*"; exit 1; }

source "$(dirname "$0")/cards_compare.sh"

# Runs both programs with the arguments, each on its own card (the word
# CARD stands for it), and compares the two cards byte for byte.
both() {
  local name=$1
  shift
  for side in one other; do
    mkdir -p "$work/$side/$name"
    local args=()
    for a in "$@"; do args+=("${a//CARD/$work/$side/$name}"); done
    "${!side}" --no-progress "${args[@]}" >"$work/$side/$name.out" 2>&1 ||
      fail "$name: ${!side} failed: $(cat "$work/$side/$name.out")"
  done
  compare "$work/one/$name" "$work/other/$name" "$name"
}

both plain "$playlist" CARD
both convert -c "$playlist" CARD
# An update after a track went missing from the card.
for side in one other; do
  cp -r "$work/$side/convert" "$work/$side/update"
  rm "$work/$side/update/SDS_0001.3g2"
done
both update -u -c "$playlist" CARD
both folder "$(dirname "$playlist")/audio" CARD
