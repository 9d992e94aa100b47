// The list of the playlists a library export holds (--list-playlists).
#pragma once

#include <vector>

#include "input/playlist_read.h"

// Every playlist of the export in file order, without its items' IDs; none
// when its "Tracks" section is missing or cut short.
std::vector<playlistEntry> readPlaylistList(readState& state);
// --list-playlists: tells out each playlist of the open export input
// (named shownPath in messages), its item count and its name. Returns the
// exit status.
int listPlaylistsProc(filePtr input, const std::string& shownPath,
                      reporter& out);
