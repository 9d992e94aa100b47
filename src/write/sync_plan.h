// The plan of an update: from what each track number of the new run wants,
// what the manifest says and what the card folder holds, what to keep, move,
// copy and remove, and whether it fits the card.
//
// A card file is trusted only while it is a regular file, its manifest row
// gives its present size and a content hash, and that row's source (path,
// size, modification time, settings) is what a number wants now. It is kept
// under its number when its modification time is still the row's, or its
// bytes still have the row's hash; it is moved only when its bytes have
// the row's hash. Every move goes through a
// staging name: all moved files are staged first, then placed, so that
// chains and cycles need no order and, with the manifest written before
// each of the two rounds (manifestRows), a manifest never names a file that
// holds anything but what its row says.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "card/manifest.h"

// What one track number of the new run is to hold.
struct wantedTrack {
  sourceId source;         // the source as it is now
  int64_t writeBytes = 0;  // what writing it costs (estimated for conversions)
};

// A file of brimvale's found in the card folder under a track or staging
// name.
struct cardEntry {
  cardSlot slot;
  bool regular = false;  // a regular file, not a link, folder or device
  int64_t size = 0;
  int64_t mtimeNs = 0;    // its modification time
  int64_t allocated = 0;  // what removing it frees
};

// An index file found in the card folder.
struct indexEntry {
  int32_t number = 0;
  int64_t allocated = 0;
};

// A temporary file that an interrupted run left in the card folder.
struct leftoverEntry {
  std::string name;
  int64_t allocated = 0;
};

// Everything the planner looks at; it reads nothing else.
struct planInput {
  std::vector<std::optional<wantedTrack>> wanted;  // by track number
  std::vector<manifestRow> manifest;  // empty when missing or damaged
  // The manifest is the one its run wrote once it ended (manifestEnded).
  bool manifestEnded = false;
  std::vector<cardEntry> card;
  std::vector<indexEntry> indexFiles;
  std::vector<leftoverEntry> leftovers;
  int64_t freeBytes = 0;
  int64_t blockSize = 1;         // a written file takes whole blocks of this
  int64_t reserveBytes = 0;      // room for what else the run writes
  int32_t indexFileCount = 1;    // index files the run writes
  int64_t indexFileBytes = 0;    // the size of each
  int32_t maxStagingNumber = 0;  // the highest number a staging name holds
  std::vector<int32_t> takenStaging;  // staging names held by what is not
                                      // brimvale's (a folder)
};

enum class trackAction { none, keep, move, copy };

// What happens to one track number.
struct trackStep {
  trackAction action = trackAction::none;
  sourceId source;          // what the number gets, unless none
  int64_t writeBytes = 0;   // copy: its cost
  cardSlot from;            // move: where the file is now
  cardSlot staged;          // move: its staging slot (from, when staged)
  int64_t cardSize = 0;     // keep, move: the file's size,
  int64_t cardMtimeNs = 0;  // its modification time
  std::optional<contentHash> hash{};  // and its content hash
};

// One rename in the card folder.
struct renameStep {
  cardSlot from;
  cardSlot to;
};

struct syncPlan {
  std::vector<trackStep> tracks;   // by track number
  std::vector<cardSlot> removals;  // files no number uses, in order
  std::vector<std::string> leftoverRemovals;
  std::vector<int32_t> indexRemovals;  // every index file there now
  int32_t indexFileCount = 0;          // index files the run writes
  std::vector<renameStep> stageMoves;  // first round of moves
  std::vector<renameStep> placeMoves;  // second round of moves
  int64_t copyBytes = 0;               // what the copies write
  int64_t neededBytes = 0;             // copies and index files, in blocks
  int64_t availableBytes = 0;          // free space and what removals free
  // True when the run fits the card.
  bool fits() const { return neededBytes <= availableBytes; }
};

// True when the card file at slot holds bytes whose hash is want; reads the
// file.
using hashCheck = std::function<bool(cardSlot slot, const contentHash& want)>;

// Works out the plan for input, reading back through check only the files
// it would move, or keep while their time is not the row's; without a
// check, none of those is trusted.
syncPlan planSync(const planInput& input, const hashCheck& check = {});

// Counts plan's room on the card: what its copies, index files and input's
// reserve take (neededBytes, in whole allocation units) against the free
// space and what the files of freed, the index files and the leftovers take
// (availableBytes). The one count of every run's room, plain or update.
void countSpace(const planInput& input, const std::set<cardSlot>& freed,
                syncPlan& plan);

// The manifests of carrying out a plan. Each is written, durably, before
// the steps it covers and holds true all through them.
enum class planStage {
  beforeStaging,  // covers the removals, the staging round and, when
                  // nothing moves, the copies
  afterStaging,   // covers the placing round and the copies
  placed,         // the kept and moved files at their numbers: the final
                  // manifest, to which the copies' rows are added
};
// The rows of the manifest for stage, sorted by slot.
std::vector<manifestRow> manifestRows(const syncPlan& plan, planStage stage);
