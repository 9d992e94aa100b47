// The copy loop: each track's file written durably onto the card under its
// number, copied or converted, flushed in groups, one line per track.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "convert_ahead.h"
#include "file_io.h"
#include "held_files.h"
#include "progress.h"
#include "x000_records.h"

// Track files written in full, held until one flush of the card serves
// them all, and which of them were converted rather than copied.
struct heldTracks {
  heldFiles files;
  std::vector<int32_t> converted;
  // Told of each number whose file is on the card, just before its line.
  std::function<void(int32_t number)> onCard;
};
// What the copying of one run works with besides what its options ask
// (fileInfo::options): none of it owned, any of it null. A lone copy has
// none: it opens, converts and commits its track itself.
struct copyRun {
  // By number, opened ahead; an empty one is opened in its turn, and the
  // one copied is taken.
  std::vector<uniqueFd>* sources = nullptr;
  convertAhead* conversions = nullptr;  // started ahead of their numbers
  statusLine* status = nullptr;         // kept up to date
  heldTracks* held = nullptr;           // files waiting for one flush
};
// Copies entry's file durably into the card folder under its number and
// sets its avail flag, from its source in run when that is open. Returns 0
// when copied, 1 after printing why not, with no file left under the
// number. With conversion on, it takes the track's conversion from run
// when one was done ahead, else converts it itself. With run.held, a
// written file waits there for one flush of many: 0 is returned, and its
// line and avail flag wait until the file is placed.
int copyFiles(trackInfo& entry, fileInfo& info, int32_t number,
              const copyRun& run = {});
// What an update adds to the copying: the numbers it settles itself and
// what it learns of each copy. Either may be empty.
struct copyHooks {
  // True when number is settled: its line is printed (through status) and
  // nothing is copied for it; its source must not be open.
  std::function<bool(int32_t number, statusLine* status)> settled;
  // Called once number's file is on the card, before its line is printed,
  // so that a run killed after the line has recorded the copy.
  std::function<void(int32_t number)> copied;
};
// Phase 3: copies (or converts) entries 0 to trackNum-1 of sorted, each from
// its source opened ahead where there is one, with the status line that
// info.options asks for.
void copyTracks(fileInfo& info, trackTable& sorted, int32_t trackNum,
                std::vector<uniqueFd>& sources, const copyHooks& hooks = {});
