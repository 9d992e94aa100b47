// The reader of cue sheets. A sheet whose tracks each have a FILE of their
// own is a playlist of those files; one whose file holds several tracks is
// read only for a converting run (--convert), each such track the span of
// its file from its INDEX 01 to the next track's, converted alone.
#pragma once

#include "input/playlist_record.h"

// True when in's lines are a cue sheet's commands.
bool claimsCue(const inputLook& look);
// The sheet's AUDIO tracks, titled by the file's own tag, else the sheet's
// TITLE (a span by the sheet's alone), PERFORMER as artist and the sheet's
// TITLE as album; without in.cutTracks a sheet whose file holds several
// tracks ends as cueImage.
playlistRecord readCue(readerInput& in);
