// What a run of brimvale was asked (runOptions, read-only once the command
// line is read) and what it holds while it runs (fileInfo).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "card/card_dir.h"
#include "card/run_record.h"
#include "input/location_map.h"
#include "input/playlist_record.h"
#include "platform/file_io.h"

class conversionCache;  // write/convert_cache.h

// What the options of a run asked for.
struct runOptions {
  // --convert (what the player cannot play) or --no-convert; nullopt:
  // neither given, no conversion.
  std::optional<bool> convert;
  encodeSettings encode;
  bool bitrateGiven = false;  // --bitrate
  int jobs = 0;               // conversions at once; 0: one per processor
  std::vector<std::string> playlists;  // --playlist NAME, in given order
  bool listPlaylists = false;          // --list-playlists
  relocation moved;                    // --music-folder DIR, --map FROM=TO
  bool gainGiven = false;              // --gain
  // The conversion cache's folder, ending in "/"; nullopt: none (--no-cache,
  // or no folder is known).
  std::optional<std::string> cacheFolder;
  bool cacheChosen = false;            // by --cache, not by default
  bool noCache = false;                // --no-cache
  std::optional<uint64_t> cacheBytes;  // --cache-size; nullopt: the default
  bool cacheInfo = false;              // --cache-info
  bool cacheClear = false;             // --cache-clear
  // --[no-]progress; nullopt: shown when standard error is a terminal,
  // which the command line's reading settles.
  std::optional<bool> progress;
  bool update = false;  // --update: write only what changed on the card
  bool dryRun = false;  // --dry-run: print what the run would do
  bool json = false;    // --json: the report as JSON Lines
  std::string encoding = kDefaultListEncoding;  // --encoding NAME
  int minRating = 0;    // --min-rating STARS: rated tracks below are left out
  bool fit = false;     // --fit: the tracks in order while they fit the card
  bool quiet = false;   // --quiet: no summary line at the end
  bool strict = false;  // --strict: a run with a failed track exits 3
  // The options given that chose or shaped the tracks, in order, as the
  // card records them.
  std::vector<recordedOption> shaping;
};

// True when options chose how to convert (--convert, --no-convert,
// --bitrate, --gain): an update does not take the card's recorded settings.
inline bool conversionChosen(const runOptions& options) {
  return options.convert.has_value() || options.bitrateGiven ||
         options.gainGiven;
}

// The exit status of a --strict run in which some track failed.
inline constexpr int kPartialStatus = 3;

// An input named on the command line after the first, as looked at once.
struct runInput {
  std::string path;  // as given
  filePtr file;      // open for reading, or null
  inputLook look;
};

// The run context: the input and the card. Filled by initProc, released by
// endProc.
struct fileInfo {
  std::string inXmlFilename;  // the playlist path as given
  filePtr inXmlFp;            // the playlist, open for reading, or null
  std::string outputDirname;  // the output directory, always ending in "/"
  cardDir card;               // the output directory, open and locked
  inputLook look;             // the input, looked at once
  std::vector<runInput> laterInputs;  // the inputs after it, in order
  runRecord record;                   // what the card records of the run
  // The conversion cache of the options' folder, which the conversions
  // share; null without one.
  std::shared_ptr<conversionCache> cache;
};
