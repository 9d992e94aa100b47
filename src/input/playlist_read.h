// Reading a playlist: the one place that picks the reader, and the reader of
// a library export.
//
// The record every kind of input is read into is playlistRecord
// (playlist_record.h): the tracks in playlist order (entry k is
// card number k), each with its title, artist, album and location, and
// what the run prints of the reading (the outcome and the count of
// "N titles are found"). Nothing after reading looks at the input again:
// numbering, copying, converting, the update and the index files see only
// the record.
//
// The dispatch is readInput. The run looks at its input once
// (lookAtInput); the readers of the table (kReaders in playlist_read.cpp)
// are offered that look in order, and the first that claims it reads the
// input. A new kind of input is a claim, `bool claimsX(const inputLook&)`,
// and a reader function, `playlistRecord readX(readerInput&)`, in a file
// of its own beside this one (including playlist_record.h, calling nothing
// in playlist_read.cpp), and one row in that table; its messages, if it has its
// own outcomes, go into reportRead (as readEndEvents).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "input/playlist_record.h"
#include "input/x031_cmn.h"
#include "report/report.h"
#include "x000_records.h"

// Looks at the input once for the run: whether path is a folder, and the
// first bytes of file (which may be null), left where it was.
inputLook lookAtInput(std::FILE* file, const std::string& path);
// Reads in with the first reader that claims it as look saw it. The
// record's outcome says how it ended.
playlistRecord readInput(readerInput in, const inputLook& look);
// True when an input looked at as look is read as a library export: no
// other reader claims it.
bool readsAsExport(const inputLook& look);
// Tells out what the run says of rec (its hint, its count, or why it ends)
// for the input named path and the playlist name wanted. Returns the exit
// status when the run ends here, nullopt to go on.
std::optional<int> reportRead(const playlistRecord& rec,
                              const std::string& path,
                              const std::optional<std::string>& wanted,
                              reporter& out);

// ---- A library export -------------------------------------------------------

// What one line of the "Tracks" section is to phase 1.
enum class trackLine {
  other,       // passed over
  open,        // a dict opens
  close,       // a dict nested in a track closes
  key,         // a key at depth 1: the ID of the track being read
  property,    // any other line at depth 2, inside a track's dict
  trackEnd,    // a track's dict closes: the track is complete
  sectionEnd,  // the section's dict closes
};

// An export's playlist as read, before it is put in order: its tracks in
// the export's order and its items' track IDs in playlist order.
struct exportItems {
  std::unique_ptr<trackTable> album = std::make_unique<trackTable>();
  int32_t trackNum = 0;       // tracks in album
  std::vector<int32_t> ids;   // at most kTableSlots of them are kept
  int32_t cardNum = 0;        // card numbers: the more of trackNum and items
  int32_t playlistCount = 0;  // playlists of the export, when all were read
  std::string playlistName;   // the name of the one read
};

// One playlist of the "Playlists" array.
struct playlistEntry {
  std::optional<std::string> name;  // decoded; absent when it has none
  int64_t items = 0;                // "Track ID" items, every one counted
  std::vector<int32_t> ids;         // their track IDs, when they were kept
  bool complete = true;             // false when the input ended in them,
                                    // or in its dict before them
};

// Reads on until a line holds a key element whose text is exactly key.
void skipToKey(readState& state, std::string_view key);
// Reads on to the "Tracks" key, keeping the "Music Folder" URL on the way;
// sets state.tracksFound when it is there.
void findTrackSection(readState& state);
// How the reading of the "Tracks" section so far ended: ok once it closed,
// otherwise why not.
readOutcome trackSectionOutcome(const readState& state);
// Keeps the "Music Folder" URL of line in state, unless it has one.
void noteMusicFolder(readState& state, std::string_view line);
// What line is within the "Tracks" section at dict depth dictLevel, which
// it updates; a key's text is left in found.
trackLine stepTrackSection(std::string_view line, int64_t& dictLevel,
                           xmlValue& found);
// Stores what a key or property line (as stepTrackSection found it) gives
// the track it belongs to; other lines give nothing.
void storeTrackLine(trackLine kind, std::string_view line,
                    const xmlValue& found, trackInfo& track);
// The track ID of a playlist item's "Track ID" line; nullopt for any other.
std::optional<int32_t> itemTrackId(std::string_view line, xmlValue& found);
// Phase 1: reads the "Tracks" section into album; returns the track count
// (above kMaxTracks means the section held too many). Sets
// state.tracksClosed when the section closed.
int32_t readTrackTable(readState& state, trackTable& album);
// Deep copy of src into dst; a text absent in src leaves dst's as it was.
void copyinfo(const trackInfo& src, trackInfo& dst);
// Fills sorted, entry k from ids[k] (at most kTableSlots of them), with a
// copy of the first of album's trackNum tracks with that ID, or the empty
// entry.
void arrangeItems(const trackTable& album, int32_t trackNum,
                  std::span<const int32_t> ids, trackTable& sorted);
// Phase 2: reads the "Playlist Items" array on from where phase 1 stopped and
// fills sorted in playlist order with copies of album's tracks. Returns the
// items read (kTableSlots at most: more means the array held too many).
int32_t readPlaylistOrder(readState& state, const trackTable& album,
                          int32_t trackNum, trackTable& sorted);
// Both phases into items: the track table, then, unless it held too many
// tracks, the playlist's item IDs. With name, the first playlist of that
// name (compared after decoding) out of a whole library's export instead,
// as a plain run reads an export of that playlist alone: album holds the
// distinct tracks its items name that the export holds, in the export's
// order. Memory grows with the playlist and a few bytes per track of the
// export.
readOutcome readPlaylist(readState& state, exportItems& items,
                         std::optional<std::string_view> name = std::nullopt);
// readPlaylist, its items arranged in playlist order: an export's record.
playlistRecord readExport(readState& state,
                          std::optional<std::string_view> name = std::nullopt);
// Walks the "Tracks" section as phase 1 does, storing no track; returns how
// it ended (trackSectionOutcome).
readOutcome passTrackSection(readState& state);
// Reads the next playlist dict of the "Playlists" array into out, keeping
// its items' IDs when it may be the one named wanted. False at the end of
// the array or of the input, when no playlist was begun.
bool readNextPlaylist(readState& state, std::optional<std::string_view> wanted,
                      playlistEntry& out);
