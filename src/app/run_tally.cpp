#include "app/run_tally.h"

#include <algorithm>
#include <variant>

namespace {

int64_t& countOf(trackCounts& counts, trackResult result) {
  switch (result) {
    case trackResult::copied:
      return counts.copied;
    case trackResult::converted:
      return counts.converted;
    case trackResult::kept:
      return counts.kept;
    case trackResult::moved:
      return counts.moved;
    case trackResult::failed:
      return counts.failed;
    case trackResult::leftOut:
      return counts.leftOut;
  }
  return counts.failed;
}

}  // namespace

trackCounts operator-(const trackCounts& now, const trackCounts& before) {
  return {.tracks = now.tracks - before.tracks,
          .copied = now.copied - before.copied,
          .converted = now.converted - before.converted,
          .kept = now.kept - before.kept,
          .moved = now.moved - before.moved,
          .failed = now.failed - before.failed,
          .leftOut = now.leftOut - before.leftOut,
          .unnamed = now.unnamed - before.unnamed,
          .removed = now.removed - before.removed};
}

void runTally::count(const event& e) {
  if (const auto* track = std::get_if<trackEvent>(&e)) {
    if (track->fault == trackFault::noLocation) {
      ++tracks_.unnamed;
      return;
    }
    ++tracks_.tracks;
    ++countOf(tracks_, track->result);
  } else if (std::holds_alternative<removedEvent>(e)) {
    ++tracks_.removed;
  } else if (const auto* missing = std::get_if<missingTracksHint>(&e)) {
    // The numbers after the one the run stopped at have no event of their
    // own.
    const int64_t unsaid = std::max<int64_t>(missing->missing - 1, 0);
    tracks_.tracks += unsaid;
    tracks_.failed += unsaid;
  } else if (const auto* stopped = std::get_if<interruptedEvent>(&e)) {
    // The track in progress and those after it have no event of their own.
    tracks_.tracks += stopped->missing;
    tracks_.failed += stopped->missing;
  } else if (const auto* check = std::get_if<checkSummaryEvent>(&e)) {
    check_ = *check;
  }
}
