#include "playlist_select.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

std::vector<playlistEntry> readPlaylistList(readState& state) {
  passTrackSection(state);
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
