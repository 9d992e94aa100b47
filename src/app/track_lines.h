// The lines of a run's report for its track numbers: what became of each,
// or why it got no file. Spelled here alone, for the plain run, the update
// and the dry run.
#pragma once

#include <string>

#include "app/progress.h"
#include "x000_records.h"

// What became of a track number.
enum class trackDone { copied, converted, kept, moved };
// Why a track number got no file.
enum class trackFault {
  cantOpen,
  cantConvert,
  cantCreate,
  readError,
  writeError
};
// Whether a line lets the held files' lines out first (say) or is one of
// them (sayHeld).
enum class lineTurn { inOrder, held };

// Prints "copied CARD_FILE, TITLE" (likewise converted, kept), or "moved
// FROM to CARD_FILE, TITLE", for entry through status (which may be null),
// and tells status, for its summary.
void sayDone(statusLine* status, trackDone done, const std::string& cardFile,
             const trackInfo& entry, const std::string& from = {},
             lineTurn turn = lineTurn::inOrder);
// Prints "can't open file PATH" and the like through status (may be null).
void sayFault(statusLine* status, trackFault fault, const std::string& path,
              lineTurn turn = lineTurn::inOrder);
