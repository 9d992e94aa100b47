// The run's counts, kept once from its events as they are told: the JSON
// summary and the status line's summary both read them.
#pragma once

#include <cstdint>
#include <optional>

#include "report/report.h"

// The track numbers a run told of, by what became of them.
struct trackCounts {
  // Every number told, and those a full card left unsaid, but those
  // without a location, which name no track.
  int64_t tracks = 0;
  int64_t copied = 0;
  int64_t converted = 0;
  int64_t kept = 0;
  int64_t moved = 0;
  int64_t failed = 0;
  int64_t leftOut = 0;
  int64_t unnamed = 0;  // numbers without a location
  int64_t removed = 0;  // card files, not numbers
};

// What became of each number told since the counts before.
trackCounts operator-(const trackCounts& now, const trackCounts& before);

class runTally {
 public:
  // Counts e, when it is one that counts.
  void count(const event& e);
  const trackCounts& tracks() const { return tracks_; }
  // brimvale-check's counts, once it told them.
  const std::optional<checkSummaryEvent>& check() const { return check_; }

 private:
  trackCounts tracks_{};
  std::optional<checkSummaryEvent> check_{};
};
