// The readers of inputs other than a library export, for readInput's
// table: a folder of music, playlists that other software writes as text
// (XSPF, PLS, M3U and M3U8), and a binary file that is none of these.
//
// Each gives the record an export gives: one entry per playlist entry (or
// audio file of the folder), titled by the file's own tag, else by the
// playlist, else by the file's name. Entries are counted before any tag is
// read, so that a list over the limit ends at once.
#pragma once

#include "input/playlist_record.h"

// True when in names a folder.
bool claimsFolder(const inputLook& look);
// The audio files under the folder in.path, in natural order of names.
playlistRecord readFolder(readerInput& in);
// True when the folder at dir holds a file readFolder would take as audio,
// among the first few it would look at; false also without the audio
// libraries or when it cannot be read.
bool holdsAudioFiles(const std::string& dir);
// True when in is a binary file that is no playlist.
bool claimsBinary(const inputLook& look);
// The record of an input that is no playlist.
playlistRecord readBinary(readerInput& in);
// True when in is XML whose root element is <playlist>.
bool claimsXspf(const inputLook& look);
playlistRecord readXspf(readerInput& in);
// True when in's first line that is not blank is "[playlist]".
bool claimsPls(const inputLook& look);
playlistRecord readPls(readerInput& in);
// True when in is text that is not XML.
bool claimsM3u(const inputLook& look);
playlistRecord readM3u(readerInput& in);
