/*
 * Lists the playlists of an export: the track section has to be passed first, then the entries are
 * read one by one until none is left.
 */
#include "playlist_select.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

std::vector<playlistEntry> readPlaylistList(readState& state) {
  if (passTrackSection(state) != readOutcome::ok) return {};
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
  playlistRecord read;
  // An empty list can also mean that the track section failed, so the outcome is checked before
  // anything is printed.
  read.outcome = trackSectionOutcome(state);
  if (read.outcome != readOutcome::ok) {
    return reportRead(read, info.inXmlFilename, std::nullopt).value_or(1);
  }
  for (const playlistEntry& p : lists) {
    std::printf("%" PRId64 " %s\n", p.items, p.name.value_or("").c_str());
  }
  return 0;
}
