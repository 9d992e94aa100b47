#include "input/cue_read.h"

#include <algorithm>

#include "input/list_read.h"

namespace {

// Keeps the spans of the tracks that share a file, when the run may cut
// them; a track that has its file to itself is that whole file.
bool cutWhereNeeded(listEntries& list, const readerInput& in,
                    playlistRecord& rec) {
  const auto shared =
      std::find_if(list.entries.begin(), list.entries.end(),
                   [](const listEntry& e) { return e.tracksInFile > 1; });
  if (shared != list.entries.end() && !in.cutTracks) {
    rec.outcome = readOutcome::cueImage;
    rec.imageTracks = shared->tracksInFile;
    return false;
  }
  for (listEntry& entry : list.entries) {
    if (entry.tracksInFile <= 1) entry.span.reset();
  }
  return true;
}

}  // namespace

bool claimsCue(const inputLook& look) { return look.list == listKind::cue; }

playlistRecord readCue(readerInput& in) {
  return readTextList(in, parseCue, pathLocation, cutWhereNeeded);
}
