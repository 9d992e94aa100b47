// The dry run, a printer of the plan: the lines a real run would print,
// nothing changed; and the lines of a plan that the real run shares.
#include "write/plan_print.h"

#include <algorithm>

#include "card/card_names.h"
#include "card/card_space.h"
#include "card/mgr_layout.h"
#include "input/playlist_record.h"
#include "write/track_lines.h"
#include "write/track_sources.h"

void printRemovals(const planLines& lines, bool dryRun, removals which) {
  const syncPlan& plan = lines.plan;
  const auto report = [&](const std::string& name) {
    if (!dryRun && entryStatus(lines.card, name)) return;
    lines.out.tell(removedEvent{lines.card.name + name, dryRun});
    ++lines.tally.removed;
  };
  for (const cardSlot slot : plan.removals) {
    const bool reused = slot.kind == slotKind::track &&
                        slot.number < static_cast<int32_t>(plan.tracks.size());
    if (reused == (which == removals::reused)) report(slotName(slot));
  }
  if (which == removals::reused) return;
  for (const int32_t number : plan.indexRemovals) {
    if (number >= plan.indexFileCount) report(indexFileName(number));
  }
}

void printSummary(const updateTally& tally, bool planned, reporter& out) {
  const int ended = tally.copied + tally.converted + tally.kept + tally.moved;
  out.tell(updateSummaryEvent{.copied = tally.copied,
                              .converted = tally.converted,
                              .kept = tally.kept,
                              .moved = tally.moved,
                              .removed = tally.removed,
                              .failed = std::max(tally.tracks - ended, 0),
                              .bytes = tally.bytes,
                              .estimated = tally.estimated,
                              .planned = planned});
}

int64_t indexBytes(const syncPlan& plan) {
  return plan.indexFileCount * static_cast<int64_t>(kMgrFileSize);
}

void printKeptOrMoved(const planLines& lines, std::size_t n,
                      const trackInfo& entry, reporter& out) {
  const trackStep& step = lines.plan.tracks[n];
  const bool kept = step.action == trackAction::keep;
  trackEvent e = doneEvent(static_cast<int32_t>(n),
                           kept ? trackResult::kept : trackResult::moved,
                           lines.card.name + slotName(trackSlot(n)), entry);
  if (!kept) e.from = lines.card.name + slotName(step.from);
  out.tell(e);
  ++(kept ? lines.tally.kept : lines.tally.moved);
}

int64_t tellBeyond(const playlistRecord& rec, const copySettings& settings,
                   int64_t unit, reporter& out) {
  int64_t needed = 0;
  for (std::size_t k = 0; k < rec.beyond.size(); ++k) {
    const trackInfo& entry = rec.beyond[k];
    out.tell(leftOutEvent(rec.trackCount + static_cast<int32_t>(k), entry));
    needed += spaceTaken(estimatedCardBytes(entry, settings).value_or(0), unit);
  }
  return needed;
}

namespace {

// Tells the track lines of a dry run as planned.
class plannedLines : public reporter {
 public:
  explicit plannedLines(reporter& next) : next_(next) {}
  void tell(const event& e) override {
    const auto* track = std::get_if<trackEvent>(&e);
    if (track == nullptr) return next_.tell(e);
    trackEvent planned = *track;
    planned.planned = true;
    next_.tell(planned);
  }

 private:
  reporter& next_;
};

// Why a number whose source is open on source (or not open) wants nothing.
trackFault unwantedFault(const uniqueFd& source) {
  if (!source) return trackFault::cantOpen;
  const auto st = statusOf(source);
  return st && st->size == 0 ? trackFault::empty : trackFault::cantConvert;
}

// The line of number, for entry, that wants nothing: why its source is not
// here, or what is wrong with it (open on source, or opened now when
// source is null).
trackEvent unwantedEvent(int32_t number, const trackInfo& entry,
                         const std::string& cardFile, const uniqueFd* source) {
  const sourceLookup found = sourcePathOf(entry);
  if (found.failure) {
    return failureEvent(number, *found.failure, entry, cardFile);
  }
  const trackFault fault = source != nullptr
                               ? unwantedFault(*source)
                               : unwantedFault(openTrackSource(found.path));
  return faultEvent(number, fault, found.path);
}

}  // namespace

int printUpdatePlan(const cardDir& card, playlistRecord& data,
                    const runPlan& plan, reporter& out) {
  const syncPlan& steps = plan.steps;
  const auto numbers = static_cast<int32_t>(steps.tracks.size());
  updateTally tally{.tracks = numbers - unnamedEntries(data, numbers)};
  plannedLines planned(out);
  const planLines lines{card, steps, tally, out};
  printRemovals(lines, true, removals::reused);
  for (std::size_t n = 0; n < steps.tracks.size(); ++n) {
    const trackStep& step = steps.tracks[n];
    trackInfo& entry = (*data.tracks)[n];
    const auto number = static_cast<int32_t>(n);
    const std::string cardFile = card.name + slotName(trackSlot(n));
    entry.avail = step.action == trackAction::none ? 0 : 1;
    if (step.action == trackAction::keep || step.action == trackAction::move) {
      printKeptOrMoved(lines, n, entry, planned);
      continue;
    }
    if (step.action == trackAction::copy) {
      const bool convert = step.source.settings != kCopySettings;
      planned.tell(doneEvent(
          number, convert ? trackResult::converted : trackResult::copied,
          cardFile, entry));
      ++(convert ? tally.converted : tally.copied);
      // A conversion's size is known only once it is made.
      tally.estimated = tally.estimated || convert;
    } else {
      planned.tell(unwantedEvent(number, entry, cardFile, &plan.sources[n]));
    }
  }
  tally.bytes = steps.copyBytes;
  if (changesCard(steps) || !indexIsCurrent(card, steps, data)) {
    tally.bytes += indexBytes(steps);
  }
  printRemovals(lines, true, removals::beyond);
  printSummary(tally, true, out);
  return 0;
}

int printPlainPlan(const cardDir& card, const playlistRecord& rec,
                   const runPlan& plan, reporter& out) {
  const auto count = static_cast<std::size_t>(rec.trackCount);
  const std::vector<std::optional<wantedTrack>>& wanted = plan.input.wanted;
  const copySettings& settings = plan.copy;
  const fitRoom& room = plan.room;
  const int32_t fitting = plan.fitting;
  std::vector<int64_t> sizes;
  for (const auto& want : wanted) sizes.push_back(want ? want->writeBytes : 0);
  updateTally tally{.tracks = fitting - unnamedEntries(rec, fitting)};
  plannedLines planned(out);
  for (const std::string& name : plan.removedNames) {
    out.tell(removedEvent{card.name + name, true});
    ++tally.removed;
  }
  for (std::size_t n = 0; n < count; ++n) {
    const trackInfo& entry = (*rec.tracks)[n];
    const auto number = static_cast<int32_t>(n);
    const std::string cardFile = card.name + trackFileName(number);
    if (number >= fitting) {
      planned.tell(leftOutEvent(number, entry));
    } else if (wanted[n]) {
      const bool convert = wanted[n]->source.settings != kCopySettings;
      planned.tell(doneEvent(
          number, convert ? trackResult::converted : trackResult::copied,
          cardFile, entry));
      ++(convert ? tally.converted : tally.copied);
      tally.estimated = tally.estimated || convert;
      tally.bytes += sizes[n];
    } else {
      planned.tell(unwantedEvent(number, entry, cardFile, nullptr));
    }
  }
  int64_t needed = room.reserve + tellBeyond(rec, settings, room.unit, planned);
  tally.bytes += indexFileCount(fitting) * static_cast<int64_t>(kMgrFileSize);
  printSummary(tally, true, out);
  for (const int64_t bytes : sizes) needed += spaceTaken(bytes, room.unit);
  out.tell(spaceEvent{card.name, needed, room.cardBytes + room.reserve});
  const auto leftOut =
      rec.trackCount - fitting + static_cast<int32_t>(rec.beyond.size());
  if (leftOut > 0) {
    out.tell(fitSummaryEvent{leftOut, needed - room.reserve, room.cardBytes});
  }
  return 0;
}
