#!/usr/bin/env bash
# Builds the Debian package in BUILD_DIR, checks what it depends on and
# holds and that lintian finds no error or warning in it, unpacks it under a
# scratch root and runs the unpacked programs on the bundled example.
# Usage: package_check.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$work"/out/brimvale_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "no single package built"
fi
deb=${debs[0]}

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libavformat libavcodec libavutil libswresample; do
  [[ $depends =~ (^|, )${lib}[0-9]+\  ]] || fail "Depends lacks $lib: $depends"
done
[[ $depends != *-dev* ]] || fail "Depends names a -dev package: $depends"

command -v lintian >/dev/null || fail "lintian not found (./install-deps installs it)"
# Warnings too: a maintainer without a real address, no extended
# description or changelog, or an ldconfig call for the private module.
lint=$(lintian --fail-on error,warning "$deb" 2>&1) || fail "lintian: $lint"
! grep -q '^[EW]: ' <<<"$lint" || fail "lintian: $lint"

root=$work/root
dpkg -x "$deb" "$root"
for name in audio loudness; do
  module=("$root"/usr/lib/*/brimvale/brimvale-$name.so)
  [ -f "${module[0]}" ] || fail "not in the package: the $name module"
done
for f in bin/brimvale bin/brimvale-check \
  share/man/man1/brimvale.1.gz share/man/man1/brimvale-check.1.gz \
  share/bash-completion/completions/brimvale \
  share/bash-completion/completions/brimvale-check \
  share/zsh/vendor-completions/_brimvale \
  share/doc/brimvale/README.md share/doc/brimvale/changelog.gz \
  share/doc/brimvale/copyright; do
  [ -f "$root/usr/$f" ] || fail "not in the package: /usr/$f"
done

# The unpacked programs, moved away from the build tree, find the unpacked
# audio module: the MP3 track converts and the checker probes every track.
card=$work/card
mkdir "$card"
out=$("$root/usr/bin/brimvale" --convert "$build/example/Example.xml" "$card") ||
  fail "brimvale --convert exited $?: $out"
want="4 titles are found
copied $card/SDS_0000.3g2, 青い空
copied $card/SDS_0001.3g2, Morning Light
copied $card/SDS_0002.3g2, 夜明け～Dawn
converted $card/SDS_0003.3g2, Rock & Roll Nights"
[ "$out" = "$want" ] || fail "brimvale --convert printed: $out"
# --gain measures the tones through the unpacked loudness module.
mkdir "$work/gained"
XDG_CACHE_HOME=$work/cache LD_DEBUG=files "$root/usr/bin/brimvale" --convert --gain track \
  "$build/example/Example.xml" "$work/gained" >/dev/null 2>"$work/gain.log" ||
  fail "brimvale --convert --gain failed: $(tail -n3 "$work/gain.log")"
grep -q "file=$root/usr/[^ ]*/brimvale/brimvale-loudness.so \\[0\\];  generating" "$work/gain.log" ||
  fail "brimvale --gain did not load the unpacked loudness module"
out=$("$root/usr/bin/brimvale-check" "$card") || fail "brimvale-check exited $?: $out"
[[ $(tail -n2 <<<"$out") == "1 index files, 4 tracks, "*" bytes"$'\n'"no problems: 4 tracks in 1 index file" ]] ||
  fail "brimvale-check printed: $out"
version=$(dpkg-deb -f "$deb" Version)
[ "$("$root/usr/bin/brimvale" --version)" = "brimvale $version" ] ||
  fail "the package's version $version is not the program's"
zcat "$root/usr/share/doc/brimvale/changelog.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
  fail "the changelog's latest entry is not version $version"
echo "package: $(basename "$deb") depends on $depends"
