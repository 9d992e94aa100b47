// The record every reader fills and the rest of a run reads: the tracks in
// playlist order (entry k is card number k) and what the run prints of the
// reading; and what a reader is given. Readers and the dispatch that picks
// one (playlist_read.h) share it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "input/list_parse.h"
#include "input/location_map.h"
#include "platform/file_io.h"
#include "report/report.h"
#include "x000_records.h"

// What a text playlist that is not UTF-8 is read in without --encoding.
inline constexpr char kDefaultListEncoding[] = "Windows-1252";

// What reading gives the rest of the run, whatever the input was.
struct playlistRecord {
  readOutcome outcome = readOutcome::ok;
  // Printed as "N titles are found" (reportRead says when).
  int32_t titlesFound = 0;
  // In playlist order, one entry per card number: name (the title), artist,
  // album, and location decoded, as a "file://" URL (localPath) or what
  // relocateTracks makes one of. Other fields as value-initialised.
  std::unique_ptr<trackTable> tracks = std::make_unique<trackTable>();
  int32_t trackCount = 0;  // the entries of tracks in use
  // The last entries of tracks in use that no playlist entry gives: an
  // export's library has more tracks than its playlist items, and one card
  // number is kept per track, the numbers behind the items left empty.
  int32_t emptyBehind = 0;
  // Several inputs with --fit: the entries past the card's numbers, left
  // out in order.
  std::vector<trackInfo> beyond;
  // The input's own "Music Folder" URL, decoded, which --music-folder
  // stands in for; empty when the input names none.
  std::string musicFolder;
  // The encoding a text input was read in, named as given.
  std::string encoding;
  // What a read error names when it is not the input itself (a folder
  // input's subfolder).
  std::string unreadable;
  bool unreadableTooLong = false;  // its path is longer than the system takes
  // A text that holds a control byte no playlist holds: its line (from 1)
  // and the byte.
  int64_t strayLine = 0;
  int strayByte = 0;
  // Why the files' own tags could not be read (the audio libraries do not
  // load, or the build has none), which the run tells as a hint; nullopt
  // when they could.
  std::optional<audioAbsence> tagsMissing;
  // The playlists the input holds (0 when it does not say), and the name of
  // the one read, when it has one.
  int32_t playlistCount = 0;
  std::string playlistName;
  // cueImage: the tracks the sheet's one file holds.
  int64_t imageTracks = 0;
};

// What a reader is given: the input, and its own slice of the options.
struct readerInput {
  filePtr file;      // the input, open for reading, owned by the reader
  std::string path;  // as given, for messages
  std::optional<std::string> playlist;          // --playlist NAME
  std::string encoding = kDefaultListEncoding;  // --encoding NAME
  std::vector<locationMapping> maps;            // --map FROM=TO
  // --music-folder: the input's own folder is looked for to its end.
  bool musicFolderWanted = false;
  // The card folder, which a folder input leaves out when it holds it.
  std::string card;
  heldInstead readInstead{};  // tags of set-aside card files read there
  // --convert: a cue sheet's tracks of one file are cut out of it.
  bool cutTracks = false;
};

// The input as the readers' claims see it, looked at once per run
// (lookAtInput): whether it is a folder, and a file's kind by its first
// bytes.
struct inputLook {
  bool folder = false;
  listKind list = listKind::libraryExport;
};

// The entries among rec's first count that have no location: numbers that
// name no track, left empty
// (defined with the joining of records, input_join.cpp).
int32_t unnamedEntries(const playlistRecord& rec, int32_t count);
