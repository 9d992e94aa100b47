// A run's plan, worked out before anything on the card changes: an
// update's (what to keep, move, copy and remove, from the card's manifest
// and what its files hold) or a plain run's (every number copied anew, the
// old index, leftovers and track files past the new end removed; with
// --fit, the numbers that fit). The carrier carries it out; a dry run
// prints it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "card/card_dir.h"
#include "card/mgr_layout.h"
#include "input/playlist_record.h"
#include "platform/file_io.h"
#include "report/report.h"
#include "write/card_fit.h"
#include "write/card_survey.h"
#include "write/sync_plan.h"
#include "write/track_copy.h"

struct runPlan {
  runPlan(const cardDir& card, const copySettings& settings)
      : copy(settings), hashes(card) {}
  runPlan(const runPlan&) = delete;
  runPlan& operator=(const runPlan&) = delete;

  copySettings copy;              // the card's recorded ones, unless chosen
  bool conversionChosen = false;  // the command line chose conversion
  bool fresh = false;             // a plain run: its lines are the tracks'
  bool fit = false;               // --fit: the tracks in order while they fit
  planInput input;                // what it was worked out from
  std::string oldManifest;        // the manifest's text as found
  std::string record;  // the run record to leave with the manifest; empty: none
  cardHashes hashes;   // the card files read back, for the plan
  hashCheck check = std::ref(hashes);
  syncPlan steps;
  // By track number, the sources the copies read, opened before any card
  // file is replaced; empty where not open.
  std::vector<uniqueFd> sources;
  // A plain run on a card whose room fits its end but not every new copy
  // beside the old file it replaces: each old file goes first.
  bool clearFirst = false;
  // A plain run: the room the tracks have on the card as it is, the
  // numbers that fit it in order (all, without --fit) and the index files,
  // manifest and leftovers it removes, by name.
  fitRoom room;
  int32_t fitting = 0;
  std::vector<std::string> removedNames;
  // A plain run: the copied records of the card's index as found (before
  // its sources are opened), which a track file it does not reach keeps.
  std::map<int32_t, mgrData> oldRecords;
};

// Works out the update of card to data into plan; false after telling out
// why it cannot be.
bool planUpdate(const cardDir& card, const playlistRecord& data, runPlan& plan,
                reporter& out);
// Works out a plain run of data onto card into plan: every number copied
// from its source; its room counted as an update's is.
void planPlain(const cardDir& card, const playlistRecord& data, runPlan& plan);

// Whether the run keeps a manifest in force while it writes: every update
// does, a plain run only when it converts, so that an update goes on
// converting.
bool keepsManifest(const runPlan& plan);
// Whether the run records its manifest only once it ended: a plain copy,
// so that the first update after it keeps what is already right.
bool recordsAtEnd(const runPlan& plan);
// True when plan copies any number.
bool anyCopy(const syncPlan& plan);
// True when plan changes any track file on the card.
bool changesCard(const syncPlan& plan);
// The most a manifest of rec's tracks written as settings say takes, in
// bytes; 0 when the run writes none.
int64_t manifestBytesFor(const playlistRecord& rec,
                         const copySettings& settings);
// The settings a card written with settings records: empty when it does
// not convert.
std::string cardSettings(const copySettings& settings);
