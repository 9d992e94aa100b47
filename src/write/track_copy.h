// One track's copy: its file written durably onto the card under its number,
// copied or converted, in two steps (made ready, then written) so that the
// loop around it can check the room in between. Nothing here tells a line:
// each step returns what became of the track, with the cause of a failure,
// and the caller tells it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "audio/audio.h"
#include "card/card_dir.h"
#include "card/content_hash.h"
#include "card/held_files.h"
#include "platform/file_io.h"
#include "report/report.h"
#include "write/convert_ahead.h"
#include "write/track_lines.h"
#include "x000_records.h"

// How a run writes its tracks, as its options ask.
struct copySettings {
  bool convert = false;  // what the player cannot play, to AAC in MP4
  encodeSettings encode;
  int jobs = 0;             // conversions at once; 0: one per processor
  bool showStatus = false;  // the status line is shown
  conversionCache* cache = nullptr;  // not owned; null: none
};

// What one track's copy works with: what is written (entry, its source
// opened ahead or not, its conversion done ahead or not), where (card,
// number) and how (settings, hashed or not, held for one flush or not).
struct trackCopy {
  trackInfo& entry;
  int32_t number = 0;
  cardDir& card;
  const copySettings& settings;
  uniqueFd source{};                          // opened ahead; empty: not
  std::optional<fileStatus> opened{};         // its status when opened ahead
  std::optional<convertedTrack> converted{};  // done ahead
  bool hashed = false;           // the bytes are hashed as they are written
  heldFiles* held = nullptr;     // written files wait here for one flush
  reporter* progress = nullptr;  // told the bytes written, no line
};

// What became of a track's copy.
// stopped: a stop request ended it part way; nothing of it is on the card,
// and whatever was under its number stays.
enum class trackResultKind { copied, converted, failed, cardLost, stopped };

// The outcome of one track's copy.
struct trackOutcome {
  trackResultKind kind = trackResultKind::failed;
  bool held = false;   // written, waiting in trackCopy::held for its flush
  int64_t bytes = -1;  // the card file's size; -1 when not known
  std::optional<contentHash> hash{};  // made as it was written (hashed)
  copyFailure failure{};              // failed or cardLost
};

// A track made ready to write: its source open and checked, converted when
// it is to be, and the size its card file will have.
struct readyTrack {
  std::string inFilename;  // the source as lines name it
  uniqueFd source;
  fileStatus opened;
  std::optional<convertedTrack> converted;
  bool convert = false;  // written from the conversion
  int64_t bytes = -1;    // what the card file takes; -1 when not known
};

// Makes copy's track ready to write (its source path, open, not empty,
// converted as settings ask and unchanged meanwhile); the failure when it
// cannot be.
std::optional<copyFailure> prepareTrack(trackCopy& copy, readyTrack& ready);
// Writes ready into copy's card under its number: committed, or held in
// copy.held for one flush. On failure nothing is left under the number.
trackOutcome writeTrack(trackCopy& copy, readyTrack& ready);
// Both steps in one, for a copy with no room to watch; a failure of the
// first leaves nothing under the number either.
trackOutcome copyTrackFile(trackCopy& copy);
// Removes whatever is under copy's number: a failed track leaves no file
// the index could misname.
void clearNumber(const trackCopy& copy);
// The line of copy's track as outcome says (copied, converted, failed).
trackEvent outcomeEvent(const trackCopy& copy, const trackOutcome& outcome);
// copyTrackFile, then copy's avail flag set and its line told to out, and
// the card's loss when it is lost: a lone copy, outside a run's loop.
trackOutcome copyOneTrack(trackCopy& copy, reporter& out);
