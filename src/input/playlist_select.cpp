/*
 * Lists the playlists of a library export by walking its track section first and then reading
 * entry after entry until no more come.
 */
#include "input/playlist_select.h"

#include <string>
#include <utility>

#include "report/report.h"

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

int listPlaylistsProc(filePtr input, const std::string& shownPath,
                      reporter& out) {
  readState state;
  state.in = std::move(input);
  const std::vector<playlistEntry> lists = readPlaylistList(state);
  playlistRecord read;
  // An empty list may mean a failed track section or an export without playlists; the state tells
  // which.
  read.outcome = trackSectionOutcome(state);
  if (read.outcome != readOutcome::ok) {
    return reportRead(read, shownPath, std::nullopt, out).value_or(1);
  }
  for (const playlistEntry& p : lists) {
    out.tell(playlistListedEvent{p.items, p.name.value_or("")});
  }
  return 0;
}
