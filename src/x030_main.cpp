// The run sequence and the two reading phases of the playlist.
#include <cstdio>

#include "x000_records.h"

namespace {

// Reads on until a line holds a key element whose text is exactly key.
void skipToKey(std::FILE* in, readState& state, std::string_view key) {
  while (const auto line = readLine(in, state)) {
    if (getValue(*line, "key", state.found) != 0 &&
        valueText(state.found) == key) {
      return;
    }
  }
}

}  // namespace

int32_t readTrackTable(std::FILE* in, readState& state, trackTable& album) {
  skipToKey(in, state, "Tracks");
  int64_t dictLevel = 0;  // wide enough for any file's worth of "<dict>" lines
  int32_t i = 0;
  while (const auto line = readLine(in, state)) {
    if (i > kMaxTracks) break;
    if (tagSearch(*line, "dict", 'S') != 0) {
      ++dictLevel;
      continue;
    }
    if (tagSearch(*line, "dict", 'E') != 0) {
      --dictLevel;
      if (dictLevel == 0) break;
      if (dictLevel == 1) ++i;
      continue;
    }
    trackInfo& track = album[static_cast<std::size_t>(i)];
    if (dictLevel == 1 && getValue(*line, "key", state.found) != 0) {
      // The ID is the section's key for the track, not its "Track ID".
      track.trackID = parseDecimal(valueText(state.found));
    } else if (dictLevel == 2) {
      getDetail(*line, track);
    }
  }
  return i;
}

void copyinfo(const trackInfo& src, trackInfo& dst) {
  dst.trackID = src.trackID;
  dst.avail = src.avail;
  for (const storedKey& stored : kStoredKeys) {
    if (src.*stored.field) dst.*stored.field = src.*stored.field;
  }
}

void readPlaylistOrder(std::FILE* in, readState& state, const trackTable& album,
                       int32_t trackNum, trackTable& sorted) {
  skipToKey(in, state, "Playlist Items");
  std::size_t i = 0;
  while (const auto line = readLine(in, state)) {
    if (i > static_cast<std::size_t>(kMaxTracks)) break;
    // Also a closing array tag of an item's own array property ends it.
    if (tagSearch(*line, "array", 'E') != 0) break;
    if (getValue(*line, "key", state.found) == 0 ||
        valueText(state.found) != "Track ID" ||
        getValue(*line, "integer", state.found) == 0) {
      continue;
    }
    const int32_t wanted = parseDecimal(valueText(state.found));
    // An unknown ID takes the slot behind the last track, which is empty.
    int32_t slot = 0;
    while (slot < trackNum &&
           album[static_cast<std::size_t>(slot)].trackID != wanted) {
      ++slot;
    }
    copyinfo(album[static_cast<std::size_t>(slot)], sorted[i++]);
  }
}

int mainProc(fileInfo& info) {
  readState state;
  // Two tables of 1024 tracks are too large to keep on the stack.
  const auto album = std::make_unique<trackTable>();
  const auto sorted = std::make_unique<trackTable>();
  const int32_t trackNum = readTrackTable(info.inXmlFp.get(), state, *album);
  if (trackNum > kMaxTracks) {
    std::printf("ABORT! track num over %d.\n", static_cast<int>(kTableSlots));
    return 1;
  }
  std::printf("%d titles are found\n", trackNum);
  // Later phases use trackNum, never the number of playlist items read.
  readPlaylistOrder(info.inXmlFp.get(), state, *album, trackNum, *sorted);
  return 0;
}
