#include "input/playlist_select.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <utility>

#include "app/cli.h"

namespace {

// name as a listing shows it: quoted when it begins or ends with a space,
// so that it can be given to --playlist exactly.
std::string listedName(const std::string& name) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  if (!name.empty() && (isBlank(name.front()) || isBlank(name.back()))) {
    return '"' + name + '"';
  }
  return name;
}

}  // namespace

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
  read.outcome = trackSectionOutcome(state);
  if (read.outcome != readOutcome::ok) {
    return reportRead(read, shownArgument(info.inXmlFilename), std::nullopt)
        .value_or(1);
  }
  for (const playlistEntry& p : lists) {
    std::printf("%" PRId64 " %s\n", p.items,
                listedName(p.name.value_or("")).c_str());
  }
  return 0;
}
