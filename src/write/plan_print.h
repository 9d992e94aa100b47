// The dry run, a printer of the plan (so that it and the real run cannot
// disagree): the lines a real run would print, nothing changed. And the
// lines of a plan that the real run tells as it carries it out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "card/card_dir.h"
#include "input/playlist_record.h"
#include "report/report.h"
#include "write/run_plan.h"
#include "write/sync_plan.h"
#include "write/track_copy.h"
#include "x000_records.h"

// What an update's summary line counts.
struct updateTally {
  int tracks = 0;  // track numbers; those not counted below failed
  int copied = 0;
  int converted = 0;
  int kept = 0;
  int moved = 0;
  int removed = 0;
  int64_t bytes = 0;       // written into track and index files
  bool estimated = false;  // bytes counts conversions not made yet
};

// Which removed lines printRemovals prints: those of numbers the playlist
// uses again, which come before the numbers' own lines since their files
// go first; or the others, which come after them.
enum class removals { reused, beyond };

// Where a plan's lines go: the card they name, the plan, the tally they
// are counted in and the reporter told.
struct planLines {
  const cardDir& card;
  const syncPlan& plan;
  updateTally& tally;
  reporter& out;
};
// The removed lines of which, in order: the track or staged files the plan
// removes and the index files beyond the new run's. In a real run (not
// dryRun) only those whose file is gone.
void printRemovals(const planLines& lines, bool dryRun, removals which);
// An update's summary line of tally, as planned or as done.
void printSummary(const updateTally& tally, bool planned, reporter& out);
// What plan's index files take, in bytes.
int64_t indexBytes(const syncPlan& plan);
// The line of number n, for entry, that the plan keeps or moves, told to
// out (lines.out, or one that marks it planned), counted.
void printKeptOrMoved(const planLines& lines, std::size_t n,
                      const trackInfo& entry, reporter& out);
// Tells out the left-out line of each entry of rec past the card's numbers;
// returns what they would take of a card of unit, written as settings say.
int64_t tellBeyond(const playlistRecord& rec, const copySettings& settings,
                   int64_t unit, reporter& out);

// An update's --dry-run: plan's lines, marking data's tracks as the run
// would.
int printUpdatePlan(const cardDir& card, playlistRecord& data,
                    const runPlan& plan, reporter& out);
// A plain run's --dry-run: the lines the run would tell (with --fit, which
// tracks it leaves out), the files it removes, the space it needs and the
// card's free space.
int printPlainPlan(const cardDir& card, const playlistRecord& rec,
                   const runPlan& plan, reporter& out);
