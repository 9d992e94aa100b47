// The events of a run's track numbers: what became of each, or why it got
// no file. Formed here alone, for the plain run, the update and the dry run.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file_io.h"
#include "report/report.h"
#include "x000_records.h"

// Why a track got no file: the fault, the file it names, and, when the
// call that failed said so, that the card is lost (read-only, full, gone).
struct copyFailure {
  trackFault fault = trackFault::none;
  std::string path;
  mediumFault lost = mediumFault::none;
};

// entry's title as its line shows it.
std::string titleOf(const trackInfo& entry);
// Number's file cardFile (as shown) became what result says, for entry.
trackEvent doneEvent(int32_t number, trackResult result,
                     const std::string& cardFile, const trackInfo& entry);
// Number was left out (--fit): entry's source did not fit the card.
trackEvent leftOutEvent(int32_t number, const trackInfo& entry);
// Number got no file, for fault at path; a source's path shown
// normalised (shownSourcePath).
trackEvent faultEvent(int32_t number, trackFault fault,
                      const std::string& path);
// Number, for entry, got no file for failure; a track without a location
// is named by its card file (as shown) and title.
trackEvent failureEvent(int32_t number, const copyFailure& failure,
                        const trackInfo& entry, const std::string& cardFile);
