// The copy loop: each track's file written durably onto the card under its
// number, copied or converted, flushed in groups, one line per track.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "card/card_dir.h"
#include "card/content_hash.h"
#include "card/held_files.h"
#include "platform/file_io.h"
#include "write/card_fit.h"
#include "write/convert_ahead.h"
#include "write/track_lines.h"
#include "write/track_sources.h"
#include "x000_records.h"

// How a run writes its tracks, as its options ask.
struct copySettings {
  bool convert = false;  // what the player cannot play, to AAC in MP4
  encodeSettings encode;
  int jobs = 0;             // conversions at once; 0: one per processor
  bool showStatus = false;  // the status line is shown
  conversionCache* cache = nullptr;  // not owned; null: none
};

// Track files written in full, held until one flush of the card serves
// them all, which of them were converted rather than copied, and the
// content hash of each, made as it was written.
struct heldTracks {
  heldFiles files;
  std::vector<int32_t> converted;
  std::map<int32_t, contentHash> hashes;
  std::map<int32_t, int64_t> sizes;  // of the files, where known
  // Told of each number whose file is on the card, just before its line,
  // whether it was converted and its content hash (not known for a card
  // file that is its source). When set, the files written are hashed.
  std::function<void(int32_t number, bool converted,
                     const std::optional<contentHash>& hash)>
      onCard;
  // Places the held files now (they give their descriptors back).
  std::function<void()> settle;
  fitRoom* room = nullptr;  // --fit: given back what a placed file replaced
};
// What the copying of one run works with besides its settings: none of it
// owned, any of it null. A lone copy has
// none: it opens, converts and commits its track itself.
struct copyRun {
  // By number, opened ahead; an empty one is opened in its turn, and the
  // one copied is taken.
  std::vector<uniqueFd>* sources = nullptr;
  convertAhead* conversions = nullptr;  // started ahead of their numbers
  heldTracks* held = nullptr;           // files waiting for one flush
  // The status of the source open in sources when the run opened it.
  const fileStatus* opened = nullptr;
  fitRoom* room = nullptr;  // --fit: what the tracks may take of the card
};
// Copies entry's file durably into card under its number, as settings say, and
// sets its avail flag, from its source in run when that is open, telling
// out its progress and its line. Returns 0 when copied, 1 after telling
// why not, with no file left under the
// number. With conversion on, it takes the track's conversion from run
// when one was done ahead, else converts it itself. With run.held, a
// written file waits there for one flush of many: 0 is returned, and its
// line and avail flag wait until the file is placed. With run.room, a track
// whose file does not fit it is left out: 2 is returned, with nothing told
// and nothing written.
int copyFiles(trackInfo& entry, cardDir& card, const copySettings& settings,
              int32_t number, reporter& out, const copyRun& run = {});
// The copying of one run's track numbers, in order: made once, then each
// number takes its turn (copyTrack, or only startAhead for a number the
// caller settles itself), then finishCopying. Refers to card, settings,
// tracks and sources, which outlive it.
struct copyLoop {
  // The loop over tracks' first count entries, each from its source opened
  // ahead where there is one, into card as settings say, told to out.
  copyLoop(cardDir& card, const copySettings& settings, trackTable& tracks,
           int32_t count, std::vector<uniqueFd>& sources, reporter& out);
  copyLoop(const copyLoop&) = delete;
  copyLoop& operator=(const copyLoop&) = delete;

  cardDir& card;
  const copySettings& settings;
  trackTable& tracks;
  int32_t count;
  std::vector<uniqueFd>& sources;
  // By number, the status of each open source as the loop found it, before
  // any copy: a source changed since is not copied.
  std::vector<fileStatus> opened;
  std::ptrdiff_t jobs;
  convertAhead ahead;
  int32_t nextAhead = 0;  // the first number whose conversion is not started
  heldTracks held;        // held.onCard: told of each number placed
  // The held names of card files set aside as sources of later numbers:
  // removed only once the index is written.
  std::vector<setAsideFile> setAside;
  // --fit: the room the tracks have; once a track does not fit, it and
  // every later one are left out, each with its line.
  fitRoom* room = nullptr;
  // Where the copying tells its events: any line told through it first
  // lets the held tracks' lines out.
  lineOrder lines;
  // The first number the card's loss kept off it (the run stops there);
  // -1 while the card takes writes.
  int32_t stoppedAt = -1;
};
// Starts the conversions due when number's turn comes.
void startAhead(copyLoop& loop, int32_t number);
// number's turn: copies (or converts) it, and flushes the held files behind
// the next ones once they are enough. A failed copy is reported and the
// run goes on, unless the card was lost (read-only, full or gone): from
// then on a turn does nothing and says nothing.
void copyTrack(copyLoop& loop, int32_t number);
// Places what is held, lets out the lines still waiting, and tells that
// the copying ended.
void finishCopying(copyLoop& loop);
