// The run sequence: lock the card, read the playlist, copy or update, write
// the index.
#include "app/x030_main.h"

#include <utility>
#include <vector>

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

// A plain run of the record read: the old index goes, the tracks are
// copied, the new index is written. Returns the exit status.
int plainRun(cardDir& card, const copySettings& settings, playlistRecord& rec,
             reporter& out) {
  std::vector<uniqueFd> sources =
      openSources(*rec.tracks, rec.trackCount, card.fd.get());
  // From here on the old index would describe files that are being
  // replaced: the card has none until the new one is written. Nor does the
  // old manifest: a converting run's own takes its place before anything
  // else changes, its settings and no file yet, so that an update after a
  // kill goes on converting; its rows follow as the files land.
  const std::string recorded = cardSettings(settings);
  if (recorded.empty()) {
    removeEntry(card, kManifestName);
  } else if (!writeManifest(card, {}, out, recorded)) {
    return 1;
  }
  removeIndexAndLeftovers(card);
  if (!settings.convert) {
    copyTracks(card, settings, *rec.tracks, rec.trackCount, sources, out);
    return outputMgrFile(*rec.tracks, card, rec.trackCount, out);
  }
  const std::vector<manifestRow> rows = copyTracksRecorded(
      card, settings, *rec.tracks, rec.trackCount, sources, out);
  // The index first: the player needs it, only updates need the manifest.
  const int status = outputMgrFile(*rec.tracks, card, rec.trackCount, out);
  return writeManifest(card, rows, out, recorded) ? status : 1;
}

// Tells the user, once, when tracks failed because the input names files
// of another computer that no --map or --music-folder made local.
void hintIfOtherComputer(const playlistRecord& rec, const std::string& path,
                         reporter& out) {
  for (int32_t i = 0; i < rec.trackCount; ++i) {
    const trackInfo& entry = (*rec.tracks)[static_cast<std::size_t>(i)];
    if (entry.avail == 1 || !entry.location) continue;
    if (const auto root = otherComputerRoot(*entry.location)) {
      out.tell(otherComputerHint{path, *root, !rec.musicFolder.empty()});
      return;
    }
  }
}

// Tells the user which playlist of several a run without --playlist
// copies.
void hintWhichPlaylist(const playlistRecord& rec, const std::string& path,
                       bool named, reporter& out) {
  if (named || rec.playlistCount < 2) return;
  out.tell(whichPlaylistHint{path, rec.playlistCount, rec.playlistName});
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
  const std::optional<std::string>& wanted = options.playlist;
  const std::string shownList = shownArgument(info.inXmlFilename);
  playlistRecord rec =
      readInput({std::move(info.inXmlFp), info.inXmlFilename, wanted,
                 options.encoding, options.moved.maps,
                 options.moved.musicFolder.has_value(), info.outputDirname},
                info.look);
  const std::optional<std::string> shownWanted =
      wanted ? std::optional(shownArgument(*wanted)) : std::nullopt;
  if (const auto status = reportRead(rec, shownList, shownWanted, out)) {
    return *status;
  }
  hintWhichPlaylist(rec, shownList, wanted.has_value(), out);
  relocateTracks(*rec.tracks, rec.trackCount, rec.musicFolder, options.moved);
  const copySettings copy = copySettingsOf(options);
  const int status =
      options.update
          ? updateProc(info.card,
                       {copy, options.conversionChosen, options.dryRun}, rec,
                       out)
          : plainRun(info.card, copy, rec, out);
  hintIfOtherComputer(rec, shownList, out);
  return status;
}
