// The copy loop of a run: each track number in turn copied or converted
// onto the card, its written file held so that one flush of the card serves
// many. A turn is a list of explicit steps (a stop check, the old file set
// aside, made ready, the room, written, held), and placing the held files
// is a step of its own, taken before any later line is told, so that lines
// keep the numbers' order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "card/card_dir.h"
#include "card/content_hash.h"
#include "card/held_files.h"
#include "card/manifest.h"
#include "platform/file_io.h"
#include "report/report.h"
#include "write/card_fit.h"
#include "write/convert_ahead.h"
#include "write/track_copy.h"
#include "write/track_sources.h"
#include "x000_records.h"

// What the loop works on: none of it owned, all of it outliving the loop.
struct copyLoopInput {
  cardDir& card;
  const copySettings& settings;
  trackTable& tracks;
  int32_t count = 0;  // the numbers taken: tracks' first count entries
  // By number, opened ahead where possible; the one copied is taken.
  std::vector<uniqueFd>& sources;
  // By number, what the run plans to write (a conversion's estimated, none
  // for a file kept or moved): the status line's total. Empty: the sources'
  // sizes.
  std::vector<uint64_t> writes{};
};

// Each track that reaches the card, as it lands, recorded for the manifest:
// a row for each number whose plan step is a copy and whose source stayed
// as planned, added at once to the end of the manifest on the card, so
// that a killed run need not copy it again.
struct landingLog {
  std::vector<sourceId> planned;  // by number: what its copy was planned from
  std::string convertedSettings;  // what a converted file's row records
  uniqueFd added;                 // the manifest, open to append; may be none
  std::vector<manifestRow> rows;  // the rows added
};

// What one held number waits with until its file is placed.
struct heldTrack {
  bool converted = false;
  int64_t bytes = -1;
  std::optional<contentHash> hash;
};

struct copyLoop {
  copyLoop(const copyLoopInput& input, reporter& out);
  copyLoop(const copyLoop&) = delete;
  copyLoop& operator=(const copyLoop&) = delete;

  cardDir& card;
  const copySettings& settings;
  trackTable& tracks;
  int32_t count;
  std::vector<uniqueFd>& sources;
  reporter& out;
  // By number, the status of each open source as the loop found it, before
  // any copy: a source changed since is not copied.
  std::vector<fileStatus> opened;
  std::ptrdiff_t jobs;
  convertAhead ahead;
  int32_t nextAhead = 0;  // the first number whose conversion is not started
  heldFiles held;         // written files waiting for one flush
  std::map<int32_t, heldTrack> waiting;  // what each held number waits with
  // The held names of card files set aside as sources of later numbers:
  // removed only once the index is written.
  std::vector<setAsideFile> setAside;
  // --fit: the room the tracks have; once a track does not fit, it and
  // every later one are left out, each with its line.
  fitRoom* room = nullptr;
  // The old file under a number goes before its new copy is written,
  // unless another number reads it: the card has no room for both.
  bool clearFirst = false;
  // When set, the files written are hashed and each landing recorded.
  landingLog* log = nullptr;
  // What landed: the tracks copied and converted, and their files' bytes.
  int copied = 0;
  int converted = 0;
  int64_t bytes = 0;
  // The first number the card's loss kept off it (the run stops there);
  // -1 while the card takes writes.
  int32_t stoppedAt = -1;
  // The first number a stop request kept off the card (the run takes no
  // more); -1 while none was made.
  int32_t interruptedAt = -1;
};

// Starts the conversions due when number's turn comes.
void startAhead(copyLoop& loop, int32_t number);
// Places every held file now (flushing the card), giving each its line;
// the step to take before any later line is told.
void placeHeld(copyLoop& loop);
// number's turn: copies (or converts) it, and starts flushing the held
// files behind the next ones once they are enough. A failed copy is told
// and the run goes on, unless the card was lost (read-only, full or gone)
// or a stop request was made (the copy in progress then ends part way,
// leaving what was under its number): from then on a turn does nothing
// and says nothing.
void copyTurn(copyLoop& loop, int32_t number);
// Tells e, a track's line, unless it is a failure and the card is lost
// (its loss said why the numbers after it fail). Place the held files
// first: their lines come before it.
void tellTrack(copyLoop& loop, const trackEvent& e);
// Places what is held and tells that the copying ended.
void finishCopying(copyLoop& loop);
