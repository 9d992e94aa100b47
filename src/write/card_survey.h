// What a run's plan is worked out from, read before anything on the card
// changes: the card folder's files, its manifest and free space, and what
// each track number wants of its source.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "card/card_dir.h"
#include "card/content_hash.h"
#include "card/manifest.h"
#include "card/mgr_layout.h"
#include "input/playlist_record.h"
#include "write/sync_plan.h"
#include "write/track_copy.h"
#include "x000_records.h"

// The name of the card file at slot.
std::string slotName(cardSlot slot);
// The slot of track number n.
cardSlot trackSlot(std::size_t n);

// Whether the card file at slot holds bytes of hash want, each file read
// once: the planner's check.
class cardHashes {
 public:
  explicit cardHashes(const cardDir& card) : card_(card) {}
  bool operator()(cardSlot slot, const contentHash& want);

 private:
  const cardDir& card_;
  std::map<cardSlot, std::optional<contentHash>> read_;
};

// The converted files the manifest describes, by what they were written
// from, with their sizes.
std::map<sourceId, int64_t> convertedFiles(
    const std::vector<manifestRow>& rows);
// What entry's source is now, as a row of a copy records it; nullopt when it
// names no regular file here. Only its status is looked at.
std::optional<sourceId> sourceNow(const trackInfo& entry);
// What a number wants: its source as it is now, when it is a regular file,
// and how it is written. With conversion on, a source is probed unless
// known (the manifest's converted files) has these very bytes converted as
// asked; an undecodable one wants nothing (its copy fails).
std::optional<wantedTrack> wantedFor(const trackInfo& entry,
                                     const copySettings& options,
                                     const std::map<sourceId, int64_t>& known);
// What writing entry with settings puts on the card, in bytes (estimated
// for a conversion); nullopt when it has no source here or cannot be
// converted.
std::optional<int64_t> estimatedCardBytes(const trackInfo& entry,
                                          const copySettings& settings);
// Sorts the folder's entries into input's track, staged, index and
// temporary files; false when it cannot be listed. A folder under such a
// name is not brimvale's and stays out.
bool readCardFolder(const cardDir& dir, planInput& input);
// The sound copied records of card's index files, by number.
std::map<int32_t, mgrData> copiedRecords(const cardDir& card);
// The whole of the regular file name in the card folder; empty when it is
// missing, not a regular file or longer than limit.
std::string readCardText(const cardDir& dir, const std::string& name,
                         int64_t limit);
// The card's free space and allocation unit, in which every file the plan
// writes is counted, and the room the run's manifests take.
void measureSpace(const cardDir& dir, planInput& input);
// The card files of input (track and staged ones) that are the source of
// a step of steps: the run reads them, so they stay on the card until its
// index is written.
std::set<cardSlot> slotsRead(const cardDir& card, const planInput& input,
                             const std::vector<trackStep>& steps);
// True when the card already holds exactly the index files of data that
// plan would write, and no others.
bool indexIsCurrent(const cardDir& dir, const syncPlan& plan,
                    const playlistRecord& data);
