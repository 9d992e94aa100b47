#include "playlist_select.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <utility>

namespace {

// Where one complete track of the "Tracks" section can be read again.
struct trackRef {
  int64_t offset;  // the first line of the track's slot, at dict depth 1
  int32_t id;      // its section key, as phase 1 reads it
};

// Walks the "Tracks" section as phase 1 does, storing no track; with refs,
// remembers each complete track's ID and where its lines begin.
void walkTrackSection(readState& state, std::vector<trackRef>* refs) {
  findTrackSection(state);
  int64_t dictLevel = 0;
  int64_t slotStart = 0;
  int32_t id = 0;
  while (const auto line = readLine(state)) {
    const trackLine kind = stepTrackSection(*line, dictLevel, state.found);
    if (kind == trackLine::sectionEnd) return;
    if (kind == trackLine::key) id = parseDecimal(valueText(state.found));
    if (kind == trackLine::trackEnd && refs != nullptr) {
      refs->push_back({slotStart, id});
    }
    // A slot starts behind the section's opening dict and behind each
    // track: phase 1 reads it from there with nothing carried over.
    if (dictLevel == 1 &&
        (kind == trackLine::open || kind == trackLine::trackEnd)) {
      slotStart = readOffset(state);
      id = 0;
    }
  }
}

// Reads the track whose slot begins at offset into track, line by line as
// phase 1 would. False on a read error.
bool readTrackAt(readState& state, int64_t offset, trackInfo& track) {
  if (!seekLine(state, offset)) return false;
  int64_t dictLevel = 1;
  while (const auto line = readLine(state)) {
    const trackLine kind = stepTrackSection(*line, dictLevel, state.found);
    if (kind == trackLine::trackEnd || kind == trackLine::sectionEnd) break;
    storeTrackLine(kind, *line, state.found, track);
  }
  return !state.failed;
}

// The first track of refs for each distinct ID among ids, in refs' order.
std::vector<trackRef> tracksNamed(const std::vector<trackRef>& refs,
                                  std::vector<int32_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<bool> taken(ids.size());
  std::vector<trackRef> out;
  for (const trackRef& ref : refs) {
    const auto hit = std::lower_bound(ids.begin(), ids.end(), ref.id);
    if (hit == ids.end() || *hit != ref.id) continue;
    const auto k = static_cast<std::size_t>(hit - ids.begin());
    if (taken[k]) continue;
    taken[k] = true;
    out.push_back(ref);
  }
  return out;
}

// Moves dictLevel by the dict tags on line; a whole dict on one line (an
// item written "<dict>...</dict>") leaves it as it was.
void followDicts(std::string_view line, int64_t& dictLevel) {
  if (!containsText(line, "dict>")) return;
  dictLevel += tagSearch(line, "dict", 'S');
  dictLevel -= tagSearch(line, "dict", 'E');
}

// Reads a playlist's items as phase 2 does, up to the first closing array
// tag, but all of them: counts them into out and keeps their IDs when
// keep. Follows the dict depth, which the items' dicts move.
void readItems(readState& state, int64_t& dictLevel, bool keep,
               playlistEntry& out) {
  while (const auto line = readLine(state)) {
    if (tagSearch(*line, "array", 'E') != 0) return;
    followDicts(*line, dictLevel);
    if (const auto id = itemTrackId(*line, state.found)) {
      ++out.items;
      if (keep) out.ids.push_back(*id);
    }
  }
}

// Reads the next playlist dict of the "Playlists" array into out, keeping
// its items' IDs when it may be the one named wanted. False at the end of
// the array or of the input, when no playlist was begun.
bool readNextPlaylist(readState& state, std::optional<std::string_view> wanted,
                      playlistEntry& out) {
  out = playlistEntry{};
  int64_t dictLevel = 0;
  bool begun = false;
  while (const auto line = readLine(state)) {
    const int64_t before = dictLevel;
    followDicts(*line, dictLevel);
    if (dictLevel != before) {
      begun = begun || dictLevel > 0;
      if (dictLevel <= 0) return begun;
      continue;
    }
    if (dictLevel <= 0 && tagSearch(*line, "array", 'E') != 0) return false;
    if (dictLevel != 1 || getValue(*line, "key", state.found) == 0) continue;
    const std::string_view key = valueText(state.found);
    if (key == "Name") {
      if (const auto name = findValue(*line, "string")) {
        out.name = decodeEntities(*name);
      }
    } else if (key == "Playlist Items") {
      // The name comes first in an export; should it not, keep them all.
      const bool keep = wanted && (!out.name || *out.name == *wanted);
      readItems(state, dictLevel, keep, out);
      if (dictLevel <= 0) return true;
    }
  }
  return begun;
}

int32_t clampCount(int64_t n) {
  return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

}  // namespace

readOutcome readNamedPlaylist(readState& state, std::string_view name,
                              playlistData& data, std::vector<int32_t>& ids) {
  std::vector<trackRef> refs;
  walkTrackSection(state, &refs);
  skipToKey(state, "Playlists");
  playlistEntry chosen;
  bool found = false;
  while (!found && readNextPlaylist(state, name, chosen)) {
    found = chosen.name == name;
  }
  if (state.failed) return readOutcome::readError;
  if (!found) return readOutcome::notFound;
  const std::vector<trackRef> tracks = tracksNamed(refs, chosen.ids);
  refs = {};
  data.trackNum = clampCount(static_cast<int64_t>(tracks.size()));
  data.cardNum = std::max(data.trackNum, clampCount(chosen.items));
  if (data.trackNum > kMaxTracks) return readOutcome::tooManyTracks;
  if (chosen.items > kMaxTracks) return readOutcome::tooManyItems;
  for (std::size_t k = 0; k < tracks.size(); ++k) {
    if (!readTrackAt(state, tracks[k].offset, (*data.album)[k])) {
      return readOutcome::readError;
    }
  }
  ids = std::move(chosen.ids);
  return readOutcome::ok;
}

std::vector<playlistEntry> readPlaylistList(readState& state) {
  walkTrackSection(state, nullptr);
  skipToKey(state, "Playlists");
  std::vector<playlistEntry> lists;
  playlistEntry entry;
  while (readNextPlaylist(state, std::nullopt, entry)) {
    lists.push_back(std::move(entry));
  }
  return lists;
}

int listPlaylistsProc(fileInfo& info) {
  readState state;
  state.in = std::move(info.inXmlFp);
  const std::vector<playlistEntry> lists = readPlaylistList(state);
  if (state.failed) {
    std::printf("read error %s\n", info.inXmlFilename.c_str());
    return 1;
  }
  for (const playlistEntry& p : lists) {
    std::printf("%" PRId64 " %s\n", p.items, p.name.value_or("").c_str());
  }
  return 0;
}
