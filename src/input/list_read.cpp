#include "input/list_read.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <utility>

#include "audio/audio.h"
#include "input/folder_walk.h"
#include "input/list_location.h"
#include "input/list_parse.h"
#include "input/location_map.h"
#include "input/path_rules.h"
#include "input/text_convert.h"
#include "input/uri_resolve.h"
#include "platform/file_io.h"
#include "text/utf8.h"

namespace {

// What a text of nothing else holds: no playlist at all.
constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
// More text than any PLS or XSPF of as many entries as a card takes:
// those are read whole.
constexpr std::size_t kMaxListText = std::size_t{4} << 20;
// The files holdsAudioFiles probes at most: a music folder has audio among
// its first, a card of photos is not read through.
constexpr std::size_t kAudioLooksAt = 16;

// Sets rec's counts for n entries; false when there are more than the
// card takes, and the run ends before any tag is read.
bool countEntries(playlistRecord& rec, int64_t n) {
  rec.titlesFound = static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
  rec.trackCount = static_cast<int32_t>(std::min<int64_t>(n, kMaxTracks));
  if (n <= kMaxTracks) return true;
  rec.outcome = readOutcome::tooManyItems;
  return false;
}

// The last part of location's path without its extension, as a title: a
// byte that is not UTF-8 as "?".
std::string fileStem(std::string_view location) {
  std::string_view name = location.substr(location.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return readableUtf8(name);
}

// text with each control character (C0, DEL, and C1 in UTF-8, which an
// XSPF's "&#146;" gives) as a space.
std::string spacedControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    const bool c1 = b == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (b < 0x20 || b == 0x7F || c1) {
      out += ' ';
      i += c1 ? 1 : 0;
    } else {
      out += text[i];
    }
  }
  return out;
}

// text when it is not empty, else fallback; a control character in it
// (a line break a tag, an XSPF text or a file name may hold) as a space,
// as an export's references to white space are, so that each line the run
// prints stays one line.
std::optional<std::string> firstOf(const std::string& text,
                                   const std::optional<std::string>& fallback) {
  const std::optional<std::string>& chosen =
      text.empty() ? fallback : std::optional<std::string>(text);
  if (!chosen) return std::nullopt;
  return spacedControls(*chosen);
}

// The record's entry for a playlist entry at location (none when empty)
// with the file's tags.
trackInfo trackOf(const listEntry& entry, std::string location,
                  const taggedAudio& audio, int32_t number) {
  const audioTags& tags = audio.tags;
  trackInfo track;
  track.notPlayed = audio.notPlayed;
  track.trackID = number + 1;
  track.name = firstOf(tags.title, entry.title);
  if (!track.name && !location.empty()) {
    track.name = firstOf(fileStem(location), std::nullopt);
  }
  track.artist = firstOf(tags.artist, entry.artist);
  track.album = firstOf(tags.album, entry.album);
  if (!location.empty()) track.location = std::move(location);
  return track;
}

// The tags of the files of a list, each file read once (a card file set
// aside, from where its bytes are now); notes in the record, once, why the
// audio libraries are missing.
class tagReader {
 public:
  tagReader(playlistRecord& rec, const heldInstead& held)
      : rec_(rec), held_(held) {}
  const taggedAudio& of(const std::string& path) {
    const auto [it, fresh] = read_.try_emplace(path);
    if (fresh && usable()) {
      it->second = readAudioTags(readInsteadOf(held_, path));
    }
    return it->second;
  }

 private:
  bool usable() {
    if (!checked_) {
      checked_ = true;
      rec_.tagsMissing = audioAbsent();
      usable_ = !rec_.tagsMissing;
    }
    return usable_;
  }

  playlistRecord& rec_;
  const heldInstead& held_;
  std::map<std::string, taggedAudio> read_;
  bool checked_ = false;
  bool usable_ = false;
};

std::string textLocation(const listEntry& entry, std::string_view listDir) {
  return listedLocation(entry.location, listDir);
}

// reference with slashes for its backslashes where those separate a
// path's parts, for a URI to resolve.
std::string slashed(std::string_view reference) {
  std::string out(reference);
  if (hostPathStyle() == pathStyle::windows) {
    std::replace(out.begin(), out.end(), '\\', '/');
  }
  return out;
}

// A location under xml:base values: resolved against them, the playlist's
// folder the outermost base, then taken as any written URI is, so that a
// base elsewhere gives a location elsewhere. nullopt when a base or the
// location is no URI reference.
std::optional<std::string> basedLocation(const listEntry& entry,
                                         std::string_view listDir) {
  const pathStyle style = hostPathStyle();
  std::optional<std::string> base =
      fileUri(uriPathOf(style, withSeparator(style, listDir)));
  for (const std::string& b : entry.bases) {
    if (base) base = resolveReference(*base, slashed(b));
  }
  const auto uri =
      base ? resolveReference(*base, slashed(entry.location)) : base;
  if (!uri) return std::nullopt;
  return entryLocation(*uri, listDir);
}

// XSPF's locations are URIs, relative ones too ("My%20Song.mp3"), though
// some players write plain paths: a relative one is decoded when only its
// decoded form names a file. One under xml:base is resolved against it,
// but for a Windows path, which no base applies to.
std::string xspfLocation(const listEntry& entry, std::string_view listDir) {
  std::string forward(entry.location);
  std::replace(forward.begin(), forward.end(), '\\', '/');
  if (!entry.bases.empty() && !otherComputerRoot(forward)) {
    if (auto based = basedLocation(entry, listDir)) return std::move(*based);
  }
  return listedLocation(entry.location, listDir);
}

// Fills rec with entries, their locations resolved from the playlist's
// folder by rule and their tags read from the files they name after --map.
void fillTracks(playlistRecord& rec, const std::vector<listEntry>& entries,
                const readerInput& in, locationRule rule) {
  const std::string dir = playlistFolder(in.path);
  const relocation mapping{in.maps, std::nullopt};
  tagReader tags(rec, in.readInstead);
  const taggedAudio none;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    std::string location =
        entries[k].location.empty() ? std::string() : rule(entries[k], dir);
    const std::string moved = relocate(location, "", mapping);
    const auto local = localPath(moved);
    // A part of a file is titled by the playlist alone: the file's tags
    // are the whole file's.
    const bool ownTags = local && !entries[k].span;
    trackInfo& track = (*rec.tracks)[k];
    track = trackOf(entries[k], std::move(location),
                    ownTags ? tags.of(*local) : none, static_cast<int32_t>(k));
    track.span = entries[k].span;
  }
}

// True when one of entries, its location taken from in's folder and moved
// by --map, names a file that exists.
bool namesAFile(const std::vector<listEntry>& entries, const readerInput& in) {
  const std::string dir = playlistFolder(in.path);
  const relocation mapping{in.maps, std::nullopt};
  return std::any_of(entries.begin(), entries.end(), [&](const listEntry& e) {
    return !e.location.empty() &&
           localFileExists(relocate(textLocation(e, dir), "", mapping));
  });
}

// Sets rec's outcome for a text that did not stream to its end.
bool textRead(playlistRecord& rec, listTextEnd end, const std::string& encoding,
              const strayControlLine& stray) {
  if (end == listTextEnd::readError) rec.outcome = readOutcome::readError;
  if (end == listTextEnd::holdsBinary) {
    // A NUL is no text's: the file is no playlist at all.
    rec.outcome =
        stray.value == 0 ? readOutcome::notPlaylist : readOutcome::strayControl;
    rec.strayLine = stray.line;
    rec.strayByte = stray.value;
  }
  if (end == listTextEnd::badEncoding) {
    rec.outcome = readOutcome::badEncoding;
    rec.encoding = encoding;
  }
  return end == listTextEnd::ok;
}

// A text playlist read whole with parse, its locations taken by rule; a
// text longer than any playlist the card takes is refused unread.
playlistRecord readText(readerInput& in,
                        listEntries (*parse)(std::string_view, std::size_t),
                        locationRule rule, entriesCheck check = nullptr) {
  playlistRecord rec;
  std::string encoding = in.encoding;
  std::string text;
  bool tooLarge = false;
  strayControlLine stray;
  const listTextEnd end = streamListText(
      in.file.get(), encoding,
      [&](std::string_view piece) {
        tooLarge = tooLarge || text.size() + piece.size() > kMaxListText;
        if (!tooLarge) text.append(piece);
      },
      &stray);
  if (!textRead(rec, end, encoding, stray)) return rec;
  if (tooLarge) {
    rec.outcome = readOutcome::tooLarge;
    return rec;
  }
  listEntries list = parse(text, kTableSlots);
  if (!list.wellFormed) {
    rec.outcome = readOutcome::notPlaylist;
    return rec;
  }
  if (!list.complete) {
    rec.outcome = readOutcome::endsInList;
    return rec;
  }
  if (check != nullptr && !check(list, in, rec)) return rec;
  if (countEntries(rec, list.count)) fillTracks(rec, list.entries, in, rule);
  return rec;
}

}  // namespace

bool claimsFolder(const inputLook& look) { return look.folder; }

playlistRecord readFolder(readerInput& in) {
  playlistRecord rec;
  if (audioAbsent()) {
    rec.outcome = readOutcome::noAudioLibraries;
    return rec;
  }
  const folderListing listing = folderFiles(absoluteHostPath(in.path), in.card);
  if (!listing.unreadable.empty()) {
    rec.outcome = readOutcome::readError;
    rec.unreadable = listing.unreadable;
    rec.unreadableTooLong = listing.tooLong;
    return rec;
  }
  int64_t count = 0;
  for (const std::string& file : listing.files) {
    // A file that cannot be read may be music: left out, the card would
    // lose it without a word, as with a folder.
    const uniqueFd fd = openTrackSource(file);
    if (!fd) {
      rec.outcome = readOutcome::readError;
      rec.unreadable = file;
      return rec;
    }
    const taggedAudio audio = readAudioTags(fd.get());
    if (!audio.audio) continue;
    if (count < kMaxTracks) {
      (*rec.tracks)[static_cast<std::size_t>(count)] =
          trackOf({}, pathLocation(file), audio, static_cast<int32_t>(count));
    }
    ++count;
  }
  countEntries(rec, count);
  return rec;
}

bool holdsAudioFiles(const std::string& dir) {
  const folderListing listing = folderFiles(dir);
  if (listing.files.empty() || audioAbsent()) return false;
  const std::size_t looked = std::min(listing.files.size(), kAudioLooksAt);
  return std::any_of(
      listing.files.begin(),
      listing.files.begin() + static_cast<std::ptrdiff_t>(looked),
      [](const std::string& file) {
        const uniqueFd fd = openTrackSource(file);
        return fd && readAudioTags(fd.get()).audio;
      });
}

bool claimsBinary(const inputLook& look) {
  return look.list == listKind::binary;
}

playlistRecord readBinary(readerInput& /*in*/) {
  playlistRecord rec;
  rec.outcome = readOutcome::notPlaylist;
  return rec;
}

bool claimsXspf(const inputLook& look) { return look.list == listKind::xspf; }

playlistRecord readXspf(readerInput& in) {
  return readText(in, parseXspf, xspfLocation);
}

bool claimsPls(const inputLook& look) { return look.list == listKind::pls; }

playlistRecord readPls(readerInput& in) {
  return readText(in, parsePls, textLocation);
}

bool claimsM3u(const inputLook& look) { return look.list == listKind::m3u; }

// Streamed line by line: any length is counted.
playlistRecord readM3u(readerInput& in) {
  playlistRecord rec;
  std::string encoding = in.encoding;
  m3uReader reader(kTableSlots);
  bool blank = true;
  strayControlLine stray;
  const listTextEnd end = streamListText(
      in.file.get(), encoding,
      [&reader, &blank](std::string_view piece) {
        blank = blank &&
                piece.find_first_not_of(kWhiteSpace) == std::string_view::npos;
        reader.add(piece);
      },
      &stray);
  if (!textRead(rec, end, encoding, stray)) return rec;
  // Nothing at all, as a failed export leaves: no playlist that empties a
  // card, which "#EXTM3U" alone would be.
  if (blank) {
    rec.outcome = readOutcome::emptyFile;
    return rec;
  }
  const listEntries list = reader.finish();
  // Lines no playlist writes make one only where they name files.
  if (!list.looksListed && !namesAFile(list.entries, in)) {
    rec.outcome = readOutcome::notPlaylist;
    return rec;
  }
  if (countEntries(rec, list.count)) {
    fillTracks(rec, list.entries, in, textLocation);
  }
  return rec;
}

std::string pathLocation(const listEntry& entry, std::string_view listDir) {
  return textLocation(entry, listDir);
}

std::string uriLocation(const listEntry& entry, std::string_view listDir) {
  return xspfLocation(entry, listDir);
}

playlistRecord readTextList(readerInput& in,
                            listEntries (*parse)(std::string_view, std::size_t),
                            locationRule rule, entriesCheck check) {
  return readText(in, parse, rule, check);
}
