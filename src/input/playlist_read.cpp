#include "input/playlist_read.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "audio/audio.h"
#include "input/asx_read.h"
#include "input/cue_read.h"
#include "input/list_read.h"
#include "input/wpl_read.h"
#include "platform/file_io.h"

namespace {

// ---- The dispatch -----------------------------------------------------------

inline constexpr std::size_t kHeadSize = 65536;  // what a look reads

// The kind of file f by its first bytes, leaving the file at its start;
// an export when it cannot be read, for that reader to report.
listKind peekKind(std::FILE* f) {
  if (f == nullptr) return listKind::libraryExport;
  std::string head(kHeadSize, '\0');
  head.resize(std::fread(head.data(), 1, head.size(), f));
  const bool failed = std::ferror(f) != 0;
  std::clearerr(f);
  if (std::fseek(f, 0, SEEK_SET) != 0 || failed) {
    return listKind::libraryExport;
  }
  return recogniseList(head);
}

// One kind of input: whether it claims the input as the run looked at it,
// and its reader.
struct inputReader {
  bool (*claims)(const inputLook& look);
  playlistRecord (*read)(readerInput& in);
};

playlistRecord readExportInput(readerInput& in) {
  readState state;
  state.in = std::move(in.file);
  playlistRecord rec = readExport(state, in.playlist);
  // A named playlist is found before the export's end, where newer exports
  // name their music folder.
  if (in.playlist && in.musicFolderWanted && rec.musicFolder.empty()) {
    while (const auto line = readLine(state)) noteMusicFolder(state, *line);
    rec.musicFolder = state.musicFolder;
  }
  return rec;
}

// The readers in the order they are offered the input; the last one, whose
// claim is not asked, reads whatever no other claims.
constexpr std::array<inputReader, 11> kReaders{{
    {claimsFolder, readFolder},
    {claimsBinary, readBinary},
    {claimsXspf, readXspf},
    {claimsWpl, readWpl},
    {claimsZpl, readZpl},
    {claimsAsx, readAsx},
    {claimsPls, readPls},
    {claimsAsxReference, readAsxReference},
    {claimsCue, readCue},
    {claimsM3u, readM3u},
    {nullptr, readExportInput},
}};

// The readers that are asked whether they claim an input.
constexpr auto kClaimingReaders =
    std::span(kReaders).first(kReaders.size() - 1);

// ---- A library export -------------------------------------------------------

// Finds the first slot of album holding an ID among slots 0 to trackNum-1,
// by binary search over (ID, slot) pairs instead of a scan per item.
class trackIndex {
 public:
  trackIndex(const trackTable& album, int32_t trackNum) : trackNum_(trackNum) {
    bySlot_.reserve(static_cast<std::size_t>(trackNum));
    for (int32_t slot = 0; slot < trackNum; ++slot) {
      bySlot_.emplace_back(album[static_cast<std::size_t>(slot)].trackID, slot);
    }
    std::sort(bySlot_.begin(), bySlot_.end());
  }
  // The slot of the first track with id; trackNum, the empty slot behind the
  // last track, when there is none.
  std::size_t find(int32_t id) const {
    const auto hit = std::lower_bound(bySlot_.begin(), bySlot_.end(),
                                      std::pair<int32_t, int32_t>(id, 0));
    const int32_t slot =
        hit != bySlot_.end() && hit->first == id ? hit->second : trackNum_;
    return static_cast<std::size_t>(slot);
  }

 private:
  int32_t trackNum_;
  std::vector<std::pair<int32_t, int32_t>> bySlot_;
};

// Stores the rating of a "Rating" property line into track.
void storeRating(std::string_view line, trackInfo& track) {
  if (!containsText(line, "<key>Rating</key>")) return;
  xmlValue found;
  if (getValue(line, "key", found) == 0 || valueText(found) != "Rating" ||
      getValue(line, "integer", found) == 0) {
    return;
  }
  track.rating = parseDecimal(valueText(found));
}

// Moves dictLevel by the dict tags on line; a whole dict on one line (an
// item written "<dict>...</dict>") leaves it as it was.
void followDicts(std::string_view line, int64_t& dictLevel) {
  if (!containsText(line, "dict>")) return;
  dictLevel += tagSearch(line, "dict", 'S');
  dictLevel -= tagSearch(line, "dict", 'E');
}

// What the lines behind the "Tracks" section say of the playlists.
struct playlistWalk {
  bool inArray = false;  // the "Playlists" key was read
  int64_t depth = 0;     // dict depth within its array
  int32_t begun = 0;     // playlist dicts begun
  std::string name;      // the name of the latest playlist
};

// Follows one line behind the "Tracks" section.
void followPlaylists(readState& state, std::string_view line,
                     playlistWalk& walk) {
  noteMusicFolder(state, line);
  if (!walk.inArray) {
    walk.inArray = getValue(line, "key", state.found) != 0 &&
                   valueText(state.found) == "Playlists";
    return;
  }
  const int64_t before = walk.depth;
  followDicts(line, walk.depth);
  if (before == 0 && walk.depth == 1) {
    ++walk.begun;
    walk.name.clear();
  }
  if (walk.depth == 1 && getValue(line, "key", state.found) != 0 &&
      valueText(state.found) == "Name") {
    if (const auto name = findValue(line, "string")) {
      walk.name = decodeEntities(*name);
    }
  }
}

// The first "Playlist Items" array as phase 2 reads it.
struct itemsRead {
  std::vector<int32_t> ids;  // more than kMaxTracks: the array held too many
  bool found = false;        // the key was there
  bool complete = false;     // and its array closed
};

// The track IDs of the first "Playlist Items" array, read on from where
// phase 1 stopped, following the playlists on the way there.
itemsRead readItemIds(readState& state, playlistWalk& walk) {
  itemsRead items;
  while (!items.found) {
    const auto line = readLine(state);
    if (!line) return items;
    items.found = getValue(*line, "key", state.found) != 0 &&
                  valueText(state.found) == "Playlist Items";
    if (!items.found) followPlaylists(state, *line, walk);
  }
  while (const auto line = readLine(state)) {
    if (items.ids.size() > static_cast<std::size_t>(kMaxTracks)) break;
    // Also a closing array tag of an item's own array property ends it.
    if (tagSearch(*line, "array", 'E') != 0) {
      items.complete = true;
      break;
    }
    if (const auto id = itemTrackId(*line, state.found)) {
      items.ids.push_back(*id);
    }
  }
  return items;
}

// How phase 2 ended, the track table being complete.
readOutcome itemsOutcome(const itemsRead& items, const playlistWalk& walk) {
  if (items.ids.size() > static_cast<std::size_t>(kMaxTracks)) {
    return readOutcome::tooManyItems;
  }
  // An export writes an empty playlist with no items at all; until its
  // dict closes, the items may yet come.
  if (!items.found) {
    if (walk.begun == 1 && walk.depth > 0) return readOutcome::endsInItems;
    return walk.begun > 0 ? readOutcome::ok : readOutcome::noPlaylist;
  }
  return items.complete ? readOutcome::ok : readOutcome::endsInItems;
}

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
    if (kind == trackLine::sectionEnd) {
      state.tracksClosed = true;
      return;
    }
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

// Reads a playlist's items as phase 2 does, up to the first closing array
// tag, but all of them: counts them into out and keeps their IDs when
// keep. Follows the dict depth, which the items' dicts move.
void readItems(readState& state, int64_t& dictLevel, bool keep,
               playlistEntry& out) {
  out.complete = false;
  while (const auto line = readLine(state)) {
    if (tagSearch(*line, "array", 'E') != 0) {
      out.complete = true;
      return;
    }
    followDicts(*line, dictLevel);
    if (const auto id = itemTrackId(*line, state.found)) {
      ++out.items;
      if (keep) out.ids.push_back(*id);
    }
  }
}

int32_t clampCount(int64_t n) {
  return static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

// readPlaylist with a name.
readOutcome readNamedPlaylist(readState& state, std::string_view name,
                              exportItems& items) {
  std::vector<trackRef> refs;
  walkTrackSection(state, &refs);
  if (const readOutcome section = trackSectionOutcome(state);
      section != readOutcome::ok) {
    return section;
  }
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
  items.trackNum = clampCount(static_cast<int64_t>(tracks.size()));
  items.cardNum = std::max(items.trackNum, clampCount(chosen.items));
  if (items.trackNum > kMaxTracks) return readOutcome::tooManyTracks;
  if (chosen.items > kMaxTracks) return readOutcome::tooManyItems;
  if (!chosen.complete) return readOutcome::endsInItems;
  for (std::size_t k = 0; k < tracks.size(); ++k) {
    if (!readTrackAt(state, tracks[k].offset, (*items.album)[k])) {
      return readOutcome::readError;
    }
  }
  items.ids = std::move(chosen.ids);
  return readOutcome::ok;
}

}  // namespace

inputLook lookAtInput(std::FILE* file, const std::string& path) {
  if (isFolder(path)) return {.folder = true};
  return {.list = peekKind(file)};
}

playlistRecord readInput(readerInput in, const inputLook& look) {
  for (const inputReader& reader : kClaimingReaders) {
    if (reader.claims(look)) return reader.read(in);
  }
  return kReaders.back().read(in);
}

bool readsAsExport(const inputLook& look) {
  return std::none_of(
      kClaimingReaders.begin(), kClaimingReaders.end(),
      [&look](const inputReader& reader) { return reader.claims(look); });
}

namespace {

// What the run says when reading rec of the input named path ends it;
// nullopt when it goes on.
std::optional<readEndEvent> readEndOf(
    const playlistRecord& rec, const std::string& path,
    const std::optional<std::string>& wanted) {
  readEndEvent end{.why = rec.outcome, .path = path};
  switch (rec.outcome) {
    case readOutcome::ok:
    case readOutcome::noAudioLibraries:
      return std::nullopt;
    case readOutcome::notFound:
      end.detail = wanted.value_or("");
      break;
    case readOutcome::readError:
      if (!rec.unreadable.empty()) end.path = rec.unreadable;
      if (rec.unreadableTooLong) end.why = readOutcome::pathTooLong;
      break;
    case readOutcome::tooManyTracks:
    case readOutcome::tooManyItems:
      end.path.clear();
      end.limit = static_cast<int>(kTableSlots);
      break;
    case readOutcome::badEncoding:
      end.detail = rec.encoding;
      break;
    case readOutcome::strayControl: {
      std::array<char, 64> text{};
      std::snprintf(text.data(), text.size(),
                    "line %lld holds a control character (0x%02X)",
                    static_cast<long long>(rec.strayLine), rec.strayByte);
      end.detail = text.data();
      break;
    }
    case readOutcome::cueImage:
      end.count = rec.imageTracks;
      break;
    default:
      break;
  }
  return end;
}

// True for the outcomes told after the titles found.
bool endsAfterTitles(readOutcome outcome) {
  return outcome == readOutcome::tooManyItems ||
         outcome == readOutcome::endsInItems ||
         outcome == readOutcome::noPlaylist || outcome == readOutcome::ok;
}

}  // namespace

std::optional<int> reportRead(const playlistRecord& rec,
                              const std::string& path,
                              const std::optional<std::string>& wanted,
                              reporter& out) {
  if (const auto& missing = rec.tagsMissing) {
    out.tell(noTagsHint{.error = missing->error, .built = missing->built});
  }
  if (rec.outcome == readOutcome::noAudioLibraries) {
    audioUsable(out);  // tells why
    return 1;
  }
  if (endsAfterTitles(rec.outcome)) {
    out.tell(titlesFoundEvent{rec.titlesFound});
  }
  const auto end = readEndOf(rec, path, wanted);
  if (!end) return std::nullopt;
  out.tell(*end);
  return 1;
}

void skipToKey(readState& state, std::string_view key) {
  while (const auto line = readLine(state)) {
    if (getValue(*line, "key", state.found) != 0 &&
        valueText(state.found) == key) {
      return;
    }
  }
}

void findTrackSection(readState& state) {
  while (const auto line = readLine(state)) {
    if (getValue(*line, "key", state.found) == 0) continue;
    if (valueText(state.found) == "Tracks") {
      state.tracksFound = true;
      return;
    }
    noteMusicFolder(state, *line);
  }
}

readOutcome trackSectionOutcome(const readState& state) {
  if (state.failed) return readOutcome::readError;
  if (!state.tracksFound) return readOutcome::notExport;
  return state.tracksClosed ? readOutcome::ok : readOutcome::endsInTracks;
}

void noteMusicFolder(readState& state, std::string_view line) {
  if (!state.musicFolder.empty() || !containsText(line, "Music Folder") ||
      getValue(line, "key", state.found) == 0 ||
      valueText(state.found) != "Music Folder") {
    return;
  }
  if (const auto url = findValue(line, "string")) {
    state.musicFolder = convLocation(decodeEntities(*url));
  }
}

trackLine stepTrackSection(std::string_view line, int64_t& dictLevel,
                           xmlValue& found) {
  // Both dict tags end in "dict>": one search rules them out on the
  // property lines that make up most of the section.
  const bool dictLine = containsText(line, "dict>");
  if (dictLine && tagSearch(line, "dict", 'S') != 0) {
    ++dictLevel;
    return trackLine::open;
  }
  if (dictLine && tagSearch(line, "dict", 'E') != 0) {
    --dictLevel;
    if (dictLevel == 0) return trackLine::sectionEnd;
    return dictLevel == 1 ? trackLine::trackEnd : trackLine::close;
  }
  if (dictLevel == 1 && getValue(line, "key", found) != 0) {
    return trackLine::key;
  }
  return dictLevel == 2 ? trackLine::property : trackLine::other;
}

void storeTrackLine(trackLine kind, std::string_view line,
                    const xmlValue& found, trackInfo& track) {
  if (kind == trackLine::key) {
    // The ID is the section's key for the track, not its "Track ID".
    track.trackID = parseDecimal(valueText(found));
  } else if (kind == trackLine::property && getDetail(line, track) == 0) {
    storeRating(line, track);
  }
}

std::optional<int32_t> itemTrackId(std::string_view line, xmlValue& found) {
  if (getValue(line, "key", found) == 0 || valueText(found) != "Track ID" ||
      getValue(line, "integer", found) == 0) {
    return std::nullopt;
  }
  return parseDecimal(valueText(found));
}

int32_t readTrackTable(readState& state, trackTable& album) {
  findTrackSection(state);
  int64_t dictLevel = 0;  // wide enough for any file's worth of "<dict>" lines
  int32_t i = 0;
  while (const auto line = readLine(state)) {
    if (i > kMaxTracks) break;
    const trackLine kind = stepTrackSection(*line, dictLevel, state.found);
    if (kind == trackLine::sectionEnd) {
      state.tracksClosed = true;
      break;
    }
    if (kind == trackLine::trackEnd) {
      ++i;
    } else {
      storeTrackLine(kind, *line, state.found,
                     album[static_cast<std::size_t>(i)]);
    }
  }
  return i;
}

void copyinfo(const trackInfo& src, trackInfo& dst) {
  dst.trackID = src.trackID;
  dst.avail = src.avail;
  if (src.rating) dst.rating = src.rating;
  for (const storedKey& stored : kStoredKeys) {
    if (src.*stored.field) dst.*stored.field = src.*stored.field;
  }
}

void arrangeItems(const trackTable& album, int32_t trackNum,
                  std::span<const int32_t> ids, trackTable& sorted) {
  const trackIndex index(album, trackNum);
  const std::size_t n = std::min(ids.size(), sorted.size());
  for (std::size_t i = 0; i < n; ++i) {
    copyinfo(album[index.find(ids[i])], sorted[i]);
  }
}

int32_t readPlaylistOrder(readState& state, const trackTable& album,
                          int32_t trackNum, trackTable& sorted) {
  playlistWalk walk;
  const std::vector<int32_t> ids = readItemIds(state, walk).ids;
  arrangeItems(album, trackNum, ids, sorted);
  return static_cast<int32_t>(ids.size());
}

readOutcome readPlaylist(readState& state, exportItems& items,
                         std::optional<std::string_view> name) {
  if (name) return readNamedPlaylist(state, *name, items);
  items.trackNum = readTrackTable(state, *items.album);
  if (items.trackNum > kMaxTracks) return readOutcome::tooManyTracks;
  if (const readOutcome section = trackSectionOutcome(state);
      section != readOutcome::ok) {
    return section;
  }
  playlistWalk walk;
  itemsRead read = readItemIds(state, walk);
  items.playlistName = walk.name;
  // The rest tells how many playlists there are, and may name the music
  // folder.
  while (const auto line = readLine(state)) {
    followPlaylists(state, *line, walk);
  }
  items.playlistCount = walk.begun;
  const readOutcome outcome = itemsOutcome(read, walk);
  items.ids = std::move(read.ids);
  const auto count = static_cast<int32_t>(items.ids.size());
  // One card number per item, so that a track listed twice pushes no other
  // off the card; fewer items than tracks leave empty entries behind them.
  items.cardNum = std::max(items.trackNum, count);
  return state.failed ? readOutcome::readError : outcome;
}

playlistRecord readExport(readState& state,
                          std::optional<std::string_view> name) {
  exportItems items;
  playlistRecord rec;
  rec.outcome = readPlaylist(state, items, name);
  rec.titlesFound = items.trackNum;
  rec.trackCount = items.cardNum;
  rec.emptyBehind =
      std::max(items.cardNum - static_cast<int32_t>(items.ids.size()), 0);
  rec.musicFolder = state.musicFolder;
  rec.playlistCount = items.playlistCount;
  rec.playlistName = std::move(items.playlistName);
  if (rec.outcome == readOutcome::ok) {
    arrangeItems(*items.album, items.trackNum, items.ids, *rec.tracks);
  }
  return rec;
}

readOutcome passTrackSection(readState& state) {
  walkTrackSection(state, nullptr);
  return trackSectionOutcome(state);
}

bool readNextPlaylist(readState& state, std::optional<std::string_view> wanted,
                      playlistEntry& out) {
  out = playlistEntry{};
  int64_t dictLevel = 0;
  bool begun = false;
  bool itemsKey = false;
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
      itemsKey = true;
      readItems(state, dictLevel, keep, out);
      if (dictLevel <= 0) return true;
    }
  }
  // The input ended inside the dict: without items yet, it is no empty
  // playlist but a cut one.
  if (begun && !itemsKey) out.complete = false;
  return begun;
}
