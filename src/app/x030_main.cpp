// The run sequence: lock the card, read the playlist, copy or update, write
// the index.
#include "app/x030_main.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/input_reads.h"
#include "card/card_dir.h"
#include "card/run_record.h"
#include "platform/stop_request.h"
#include "write/card_update.h"
#include "write/track_copy.h"

namespace {

// How the tracks are written, as options ask.
copySettings copySettingsOf(const runOptions& options) {
  return {.convert = options.convert.value_or(false),
          .encode = options.encode,
          .jobs = options.jobs,
          .showStatus = options.progress.value_or(false)};
}

// A stop request's exit status, once one was made; else status.
int unlessStopped(int status) {
  return stopWanted() ? stopStatus(stopRequested()) : status;
}

// status, or 1 when the input named files and none reached the card, or
// with --strict 3 when any of them did not. A number without a location
// (one an export's playlist leaves empty) is no track.
int runStatus(int status, const playlistRecord& rec,
              const runOptions& options) {
  int32_t tracks = 0;
  int32_t reached = 0;
  for (int32_t i = 0; i < rec.trackCount; ++i) {
    const trackInfo& entry = (*rec.tracks)[static_cast<std::size_t>(i)];
    tracks += entry.location ? 1 : 0;
    reached += entry.location && entry.avail == 1 ? 1 : 0;
  }
  // A plain dry run marks nothing as on the card.
  if (status != 0 || (options.dryRun && !options.update)) return status;
  if (tracks > 0 && reached == 0) return 1;
  return options.strict && reached < tracks ? kPartialStatus : 0;
}

// After a plain run without --convert: the tracks it copied that the
// player does not play, by kind, as the reading's look at them found.
void hintNotPlayed(const playlistRecord& rec, reporter& out) {
  std::map<std::string, int32_t> byKind;
  int32_t tracks = 0;
  for (int32_t i = 0; i < rec.trackCount; ++i) {
    const trackInfo& entry = (*rec.tracks)[static_cast<std::size_t>(i)];
    if (entry.avail != 1 || entry.notPlayed.empty()) continue;
    ++byKind[entry.notPlayed];
    ++tracks;
  }
  if (tracks == 0) return;
  notPlayedHint hint{.tracks = tracks, .kinds = {byKind.begin(), byKind.end()}};
  std::stable_sort(
      hint.kinds.begin(), hint.kinds.end(),
      [](const auto& a, const auto& b) { return a.second > b.second; });
  out.tell(hint);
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
  if (!namesReadableFile(read, info.card, out)) {
    hintIfOtherComputer(read, out);
    return 1;
  }
  // Stopped while reading: the card was not touched.
  if (stopWanted()) return unlessStopped(1);
  copySettings copy = copySettingsOf(options);
  copy.cache = info.cache.get();
  const std::string record = formatRunRecord(info.record);
  copy.encode.stopWanted = stopWanted;
  const int ran =
      options.update
          ? updateProc(
                info.card,
                {copy, conversionChosen(options), options.dryRun, record}, rec,
                out)
          : plainRun(info.card, {copy, options.fit, options.dryRun, record},
                     rec, out);
  if (ran == 0) hintUnnamedNumbers(rec, out);  // a refused run leaves none
  if (!options.update && !options.convert.value_or(false) && !options.dryRun) {
    hintNotPlayed(rec, out);
  }
  hintIfOtherComputer(read, out);
  return unlessStopped(runStatus(ran, rec, options));
}
