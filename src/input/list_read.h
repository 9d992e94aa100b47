// The readers of inputs other than a library export, for readInput's
// table: a folder of music, playlists that other software writes as text
// (XSPF, PLS, M3U and M3U8), and a binary file that is none of these.
//
// Each gives the record an export gives: one entry per playlist entry (or
// audio file of the folder), titled by the file's own tag, else by the
// playlist, else by the file's name. Entries are counted before any tag is
// read, so that a list over the limit ends at once.
#pragma once

#include <string>
#include <string_view>

#include "input/list_parse.h"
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

// ---- Shared by the readers of text playlists --------------------------------

// How a kind of playlist's entries name their files: from the entry and
// the playlist's folder (absolute), the location the record holds.
using locationRule = std::string (*)(const listEntry& entry,
                                     std::string_view listDir);
// A path or a "file:" URI, relative ones taken from the folder.
std::string pathLocation(const listEntry& entry, std::string_view listDir);
// A URI reference, or a path as some players write one instead: a
// relative one is decoded when only its decoded form names a file.
std::string uriLocation(const listEntry& entry, std::string_view listDir);
// What a reader does with the entries parsed before they are counted and
// their tags read; false ends the reading with the outcome it set in rec.
using entriesCheck = bool (*)(listEntries& list, const readerInput& in,
                              playlistRecord& rec);
// A text playlist read whole with parse (a text longer than any playlist
// the card takes is refused unread), checked by check when given, and its
// locations taken by rule.
playlistRecord readTextList(readerInput& in,
                            listEntries (*parse)(std::string_view, std::size_t),
                            locationRule rule, entriesCheck check = nullptr);
