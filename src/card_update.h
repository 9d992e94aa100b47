// The update run (--update, --dry-run): brings the card up to date with the
// playlist, writing only what changed.
#pragma once

#include "playlist_read.h"
#include "x000_records.h"

// Updates the card from the playlist read into rec: keeps what is there,
// moves what is elsewhere, copies the rest, removes what is unused; with
// --dry-run only prints that. Returns the exit status.
int updateProc(fileInfo& info, playlistRecord& rec);
