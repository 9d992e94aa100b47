// The run sequence: lock the card, read the playlist, copy or update, write
// the index.
#include "app/x030_main.h"

#include <utility>
#include <vector>

#include "app/input_reads.h"
#include "card/card_dir.h"
#include "card/manifest.h"
#include "card/mgr_layout.h"
#include "input/location_map.h"
#include "input/playlist_read.h"
#include "write/card_update.h"
#include "write/track_copy.h"
#include "write/track_sources.h"

namespace {

// How the tracks are written, as options ask.
copySettings copySettingsOf(const runOptions& options) {
  return {.convert = options.convert,
          .encode = options.encode,
          .jobs = options.jobs,
          .showStatus = options.progress == progressMode::on};
}

}  // namespace

int mainProc(fileInfo& info, const runOptions& options, reporter& out) {
  const lockOutcome lock = openCardDir(info.outputDirname, info.card);
  // Every line names the card folder as the user gave it, but on one line.
  info.card.name = shownArgument(info.outputDirname);
  if (lock == lockOutcome::inUse) {
    out.tell(refusedEvent{.why = refusal::inUse, .path = info.card.name});
    return 1;
  }
  if (lock == lockOutcome::failed) {
    out.tell(
        refusedEvent{.why = refusal::permissionDenied, .path = info.card.name});
    return 1;
  }
  joinedRecord read;
  if (const auto status = readInputs(info, options, read, out)) {
    return *status;
  }
  playlistRecord& rec = read.rec;
  copySettings copy = copySettingsOf(options);
  copy.cache = info.cache.get();
  const int status =
      options.update
          ? updateProc(info.card,
                       {copy, options.conversionChosen, options.dryRun}, rec,
                       out)
          : plainRun(info.card, {copy, options.fit, options.dryRun}, rec, out);
  hintIfOtherComputer(read, out);
  return status;
}
