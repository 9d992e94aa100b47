// Working out a run's plan before anything on the card changes: an
// update's (what to keep, move, copy and remove), or a plain run's (every
// number copied anew).
#include "write/run_plan.h"

#include <algorithm>
#include <limits>

#include "audio/audio.h"
#include "card/card_names.h"
#include "card/mgr_layout.h"
#include "platform/file_io.h"
#include "write/convert_ahead.h"
#include "write/track_sources.h"

namespace {

// An update given no conversion options writes as the card was written,
// and says so. False after telling why not, when conversion cannot be.
bool takeCardSettings(copySettings& options, const runPlan& st, reporter& out) {
  if (st.conversionChosen) return true;
  const auto recorded = recordedConversion(st.oldManifest, st.input.manifest);
  if (!recorded) return true;
  options.convert = true;
  options.encode = *recorded;
  const std::string gain =
      recorded->gain == gainMode::off
          ? ""
          : " --gain " + std::string(gainName(recorded->gain));
  out.tell(cardSettingsHint{recorded->bitrateKbps, gain});
  return audioUsable(out);
}

// Opens the sources of the numbers the plan does not keep or move; a source
// to copy that cannot be read after all wants nothing, and the plan is
// worked out again.
void openPlannedSources(const cardDir& card, const playlistRecord& data,
                        runPlan& st) {
  std::vector<bool> skip;
  for (const trackStep& step : st.steps.tracks) {
    skip.push_back(step.action == trackAction::keep ||
                   step.action == trackAction::move);
  }
  st.sources = openSources(*data.tracks, data.trackCount, card.fd, skip);
  bool unreadable = false;
  for (std::size_t n = 0; n < st.sources.size(); ++n) {
    // Not held under a limit on open files is not unreadable: try it.
    if (st.steps.tracks[n].action == trackAction::copy && !st.sources[n] &&
        !openTrackSource(st.steps.tracks[n].source.path)) {
      st.input.wanted[n].reset();
      unreadable = true;
    }
  }
  if (unreadable) st.steps = planSync(st.input, st.check);
}

// Of slots, those whose room the run frees: not those it reads, which stay
// on the card until its index is written.
std::set<cardSlot> freedOf(const std::vector<cardSlot>& slots,
                           const std::set<cardSlot>& read) {
  std::set<cardSlot> freed;
  for (const cardSlot slot : slots) {
    if (read.count(slot) == 0) freed.insert(slot);
  }
  return freed;
}

// A plain plan's room at its peak: its track files (replaced or removed)
// free their room, but for those the run reads; and while the old file of
// a number stays beside its new copy until that is placed, the copies may
// take the room of all of them at once. When that does not fit but the end
// does, each old file no other number reads goes before its new copy is
// written (the index that named it is gone by then).
void countPlainPeak(const cardDir& card, runPlan& plan) {
  const planInput& found = plan.input;
  std::vector<cardSlot> slots;
  for (const cardEntry& e : found.card) slots.push_back(e.slot);
  const std::set<cardSlot> freed =
      freedOf(slots, slotsRead(card, found, plan.steps.tracks));
  countSpace(found, freed, plan.steps);
  int64_t replaced = 0;
  for (const cardEntry& e : found.card) {
    if (e.slot.kind == slotKind::track && freed.count(e.slot) != 0 &&
        e.slot.number < static_cast<int32_t>(plan.steps.tracks.size())) {
      replaced += e.allocated;
    }
  }
  const syncPlan& steps = plan.steps;
  plan.clearFirst =
      steps.fits() && steps.neededBytes + replaced > steps.availableBytes;
}

// The index files, manifest and leftovers a plain run removes before it
// writes, by name in order.
std::vector<std::string> plainRemovals(const cardDir& card) {
  std::vector<std::string> sorted =
      listCard(card).value_or(std::vector<std::string>{});
  std::sort(sorted.begin(), sorted.end());
  std::erase_if(sorted, [&card](const std::string& name) {
    const auto st = entryStatus(card, name);
    return !st || st->kind != fileKind::regular ||
           !(indexFileNumber(name) || isTemporaryName(name) ||
             name == kManifestName);
  });
  return sorted;
}

// A plain run's room on the card as it is, and the numbers that fit it in
// order (with --fit; all of them without).
void planFit(const cardDir& card, const playlistRecord& data, runPlan& st) {
  std::vector<int64_t> sizes;
  for (const auto& want : st.input.wanted) {
    sizes.push_back(want ? want->writeBytes : 0);
  }
  st.room = roomOnCard(card, data.trackCount, manifestBytesFor(data, st.copy));
  st.fitting = st.fit ? fittingCount(sizes, st.room) : data.trackCount;
  st.removedNames = plainRemovals(card);
}

}  // namespace

bool planUpdate(const cardDir& card, const playlistRecord& data, runPlan& plan,
                reporter& out) {
  if (!readCardFolder(card, plan.input)) {
    out.tell(refusedEvent{.why = refusal::cardUnreadable, .path = card.name});
    return false;
  }
  plan.oldManifest = readCardText(card, kManifestName, kMaxManifestBytes);
  if (auto rows = parseManifest(plan.oldManifest)) {
    plan.input.manifest = std::move(*rows);
    plan.input.manifestEnded = manifestEnded(plan.oldManifest);
  }
  if (!takeCardSettings(plan.copy, plan, out)) return false;
  const auto known = convertedFiles(plan.input.manifest);
  for (int32_t n = 0; n < data.trackCount; ++n) {
    plan.input.wanted.push_back(wantedFor((*data.tracks)[n], plan.copy, known));
  }
  plan.input.indexFileCount = indexFileCount(data.trackCount);
  plan.input.indexFileBytes = static_cast<int64_t>(kMgrFileSize);
  plan.input.maxStagingNumber = kMaxSlotNumber;
  measureSpace(card, plan.input);
  plan.steps = planSync(plan.input, plan.check);
  openPlannedSources(card, data, plan);
  // A file the copies read stays on the card until the index is written:
  // its room is not freed while they are made.
  countSpace(plan.input,
             freedOf(plan.steps.removals,
                     slotsRead(card, plan.input, plan.steps.tracks)),
             plan.steps);
  return true;
}

bool keepsManifest(const runPlan& plan) {
  return !plan.fresh || plan.copy.convert;
}

bool recordsAtEnd(const runPlan& plan) { return !keepsManifest(plan); }

bool anyCopy(const syncPlan& plan) {
  return std::any_of(
      plan.tracks.begin(), plan.tracks.end(),
      [](const trackStep& s) { return s.action == trackAction::copy; });
}

bool changesCard(const syncPlan& plan) {
  return !plan.removals.empty() || !plan.leftoverRemovals.empty() ||
         !plan.placeMoves.empty() || anyCopy(plan);
}

int64_t manifestBytesFor(const playlistRecord& rec,
                         const copySettings& settings) {
  if (!settings.convert) return 0;
  std::vector<manifestRow> rows;
  for (int32_t n = 0; n < rec.trackCount; ++n) {
    const trackInfo& entry = (*rec.tracks)[static_cast<std::size_t>(n)];
    if (auto id = sourceNow(entry)) {
      id->settings = conversionSettings(encodingOf(settings.encode, entry));
      // As wide as any card file's size, time and hash.
      rows.push_back({trackSlot(static_cast<std::size_t>(n)), *id,
                      std::numeric_limits<int32_t>::max(),
                      std::numeric_limits<int64_t>::max(), contentHash{}});
    }
  }
  return static_cast<int64_t>(
      formatManifest(rows, cardSettings(settings)).size());
}

// A plain run's plan for the tracks of data: every number copied from its
// source; the old index files, what a killed run left and the track files
// past the new end removed, so that the card holds only what the new index
// names. Its room is counted as an update's is.
void planPlain(const cardDir& card, const playlistRecord& data, runPlan& plan) {
  plan.fresh = true;
  planInput& found = plan.input;
  // Put back should the run stop before it changes a track file.
  plan.oldManifest = readCardText(card, kManifestName, kMaxManifestBytes);
  if (readCardFolder(card, found)) {
    for (const indexEntry& e : found.indexFiles) {
      plan.steps.indexRemovals.push_back(e.number);
    }
    for (const leftoverEntry& e : found.leftovers) {
      plan.steps.leftoverRemovals.push_back(e.name);
    }
    for (const cardEntry& e : found.card) {
      if (e.slot.kind == slotKind::staged) {
        plan.steps.leftoverRemovals.push_back(slotName(e.slot));
      } else if (e.slot.number >= data.trackCount) {
        plan.steps.removals.push_back(e.slot);
      }
    }
  }
  plan.steps.indexFileCount = indexFileCount(data.trackCount);
  for (int32_t n = 0; n < data.trackCount; ++n) {
    trackStep step;
    found.wanted.push_back(wantedFor((*data.tracks)[n], plan.copy, {}));
    if (auto now = sourceNow((*data.tracks)[n])) {
      step.action = trackAction::copy;
      step.source = std::move(*now);
      step.writeBytes = found.wanted.back() ? found.wanted.back()->writeBytes
                                            : step.source.size;
    }
    plan.steps.tracks.push_back(std::move(step));
  }
  found.indexFileCount = plan.steps.indexFileCount;
  found.indexFileBytes = static_cast<int64_t>(kMgrFileSize);
  measureSpace(card, found);
  if (!keepsManifest(plan)) found.reserveBytes = 0;
  countPlainPeak(card, plan);
  planFit(card, data, plan);
}

std::string cardSettings(const copySettings& settings) {
  return settings.convert ? conversionSettings(settings.encode) : std::string();
}
