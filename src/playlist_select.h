// One playlist out of an export of a whole library, and the list of the
// playlists an export holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "x000_records.h"

// One playlist of the "Playlists" array.
struct playlistEntry {
  std::optional<std::string> name;  // decoded; absent when it has none
  int64_t items = 0;                // "Track ID" items, every one counted
  std::vector<int32_t> ids;         // their track IDs, when they were kept
};

// Reads the first playlist named name (compared after decoding) into data
// as a plain run reads an export of that playlist alone: album holds the
// distinct tracks its items name that the export holds, in the export's
// order, and ids its items' track IDs in order (for arrangeItems). Memory
// grows with the playlist and a few bytes per track of the export. notFound
// when no playlist has that name.
readOutcome readNamedPlaylist(readState& state, std::string_view name,
                              playlistData& data, std::vector<int32_t>& ids);
// Every playlist of the export in file order, without its items' IDs.
std::vector<playlistEntry> readPlaylistList(readState& state);
// --list-playlists: prints one line per playlist of the open export, its
// item count and its name. Returns the exit status.
int listPlaylistsProc(fileInfo& info);
