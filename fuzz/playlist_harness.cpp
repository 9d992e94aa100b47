// Runs arbitrary bytes as a playlist through everything but the file writes.
#include "playlist_harness.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "card/mgr_layout.h"
#include "input/list_parse.h"
#include "input/playlist_read.h"
#include "input/text_convert.h"
#include "text/utf8.h"
#include "write/track_sources.h"
#include "x000_records.h"

namespace {

int checkImage(const mgrFile& file) {
  const mgrImage image = serializeMgr(file);
  for (std::size_t k = 0; k < file.data.size(); ++k) {
    if (getMgrData(mgrRecordBytes(image, k)).namelen != file.data[k].namelen) {
      return 5;
    }
  }
  return std::equal(file.head.dat.begin(), file.head.dat.end(), image.begin())
             ? 0
             : 6;
}

// Reads bytes as a run does, or as --playlist name does, and checks the
// tables and every card entry's record.
int runReading(std::string& bytes, const std::optional<std::string>& name) {
  readState state;
  state.in.reset(bytes.empty() ? std::tmpfile()
                               : fmemopen(bytes.data(), bytes.size(), "r"));
  if (!state.in) return 0;
  playlistRecord tables = readExport(state, name);
  const readOutcome read = tables.outcome;
  const auto slots = static_cast<int32_t>(kTableSlots);
  // A chosen playlist may name any number of tracks; the table stops at 1024.
  const int32_t most =
      name && read == readOutcome::tooManyTracks ? INT32_MAX : slots;
  if (tables.titlesFound < 0 || tables.titlesFound > most) return 7;
  if (tables.trackCount < 0 || tables.trackCount > slots) return 10;
  if (read != readOutcome::ok) return 0;
  const int32_t trackNum = tables.trackCount;
  trackTable& sorted = *tables.tracks;
  mgrFile image;
  image.head = buildMgrHead();
  for (int32_t i = 0; i < trackNum; ++i) {
    trackInfo& track = sorted[static_cast<std::size_t>(i)];
    if (track.location) {
      if (track.location->find('\0') != std::string::npos) return 8;
      if (const auto path = localPath(*track.location);
          path && path->size() >= track.location->size()) {
        return 9;
      }
    }
    track.avail = 1;  // as if copied, so that every title is converted
    mgrData& record = image.data[static_cast<std::size_t>(i % kMgrRecords)];
    setMgrData(track, record, i);
    if (!recordProblems(record, i).empty()) return 11;
    if (i % kMgrRecords == kMgrRecords - 1 || i == trackNum - 1) {
      if (const int bad = checkImage(image)) return 20 + bad;
    }
  }
  return 0;
}

// bytes decoded, and read as an M3U, in two pieces cut where they say:
// what they give whole.
int runInPieces(const std::string& bytes,
                const std::optional<std::string>& text) {
  const std::size_t cut = bytes.empty() ? 0 : bytes[0] % (bytes.size() + 1);
  const std::string_view all(bytes);
  const bool utf8 = isValidUtf8(all.substr(all.starts_with(kUtf8Bom) ? 3 : 0));
  utf8Check check;
  check.add(all.substr(0, cut));
  check.add(all.substr(cut));
  if (check.valid() != isValidUtf8(all)) return 40;
  listTextDecoder decoder(utf8, startsWithUtf16Bom(all)
                                    ? std::string(kUtf16)
                                    : std::string(kDefaultListEncoding));
  std::string out;
  const bool good = decoder.add(all.substr(0, cut), out) &&
                    decoder.add(all.substr(cut), out) && decoder.finish(out);
  if (good != text.has_value() || (good && out != *text)) return 41;
  if (!text) return 0;
  m3uReader reader(kTableSlots);
  reader.add(std::string_view(*text).substr(0, cut));
  reader.add(std::string_view(*text).substr(std::min(cut, text->size())));
  const listEntries pieces = reader.finish();
  const listEntries whole = parseM3u(*text, kTableSlots);
  if (pieces.count != whole.count ||
      pieces.entries.size() != whole.entries.size()) {
    return 42;
  }
  for (std::size_t k = 0; k < whole.entries.size(); ++k) {
    if (pieces.entries[k].location != whole.entries[k].location ||
        pieces.entries[k].title != whole.entries[k].title) {
      return 43;
    }
  }
  return 0;
}

// Parses bytes as each kind of text playlist: the entries kept are the
// first of those counted, as many as asked for at most.
int runListParsers(const std::string& bytes) {
  recogniseList(bytes);
  const auto text = listTextUtf8(bytes, kDefaultListEncoding);
  if (const int bad = runInPieces(bytes, text)) return bad;
  if (!text) return 0;
  constexpr std::size_t kKeep = 4;
  for (const auto parse : {parseM3u, parsePls, parseXspf, parseWpl, parseAsx,
                           parseAsxReference, parseCue}) {
    const listEntries list = parse(*text, kKeep);
    const auto kept = static_cast<int64_t>(list.entries.size());
    if (kept != std::min<int64_t>(list.count, kKeep)) return 30;
  }
  return 0;
}

}  // namespace

int runPlaylistBytes(const uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (const int bad = runListParsers(bytes)) return bad;
  if (const int bad = runReading(bytes, std::nullopt)) return bad;
  return runReading(bytes, "Mix");  // the name the corpus' playlists carry
}
