// The run sequence: lock the card, read the playlist, copy or update, write
// the index.
#include <utility>
#include <vector>

#include "app/cli.h"
#include "card/card_names.h"
#include "card/manifest.h"
#include "input/location_map.h"
#include "input/playlist_read.h"
#include "write/card_update.h"
#include "write/track_copy.h"
#include "write/track_sources.h"
#include "x000_records.h"

namespace {

// A plain run of the record read: the old index goes, the tracks are
// copied, the new index is written. Returns the exit status.
int plainRun(fileInfo& info, playlistRecord& rec, reporter& out) {
  std::vector<uniqueFd> sources =
      openSources(*rec.tracks, rec.trackCount, info.card.fd.get());
  // From here on the old index would describe files that are being
  // replaced: the card has none until the new one is written. Nor does the
  // old manifest: a converting run's own takes its place before anything
  // else changes, its settings and no file yet, so that an update after a
  // kill goes on converting; its rows follow as the files land.
  const std::string settings = cardSettings(info.options);
  if (settings.empty()) {
    removeEntry(info.card, kManifestName);
  } else if (!writeManifest(info.card, {}, out, settings)) {
    return 1;
  }
  removeIndexAndLeftovers(info.card);
  if (!info.options.convert) {
    copyTracks(info, *rec.tracks, rec.trackCount, sources, out);
    return outputMgrFile(*rec.tracks, info, rec.trackCount, out);
  }
  const std::vector<manifestRow> rows =
      copyTracksRecorded(info, *rec.tracks, rec.trackCount, sources, out);
  // The index first: the player needs it, only updates need the manifest.
  const int status = outputMgrFile(*rec.tracks, info, rec.trackCount, out);
  return writeManifest(info.card, rows, out, settings) ? status : 1;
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

int mainProc(fileInfo& info, reporter& out) {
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
  const std::optional<std::string>& wanted = info.options.playlist;
  const std::string shownList = shownArgument(info.inXmlFilename);
  playlistRecord rec =
      readInput({std::move(info.inXmlFp), info.inXmlFilename, wanted,
                 info.options.encoding, info.options.maps,
                 info.options.musicFolder.has_value(), info.outputDirname});
  const std::optional<std::string> shownWanted =
      wanted ? std::optional(shownArgument(*wanted)) : std::nullopt;
  if (const auto status = reportRead(rec, shownList, shownWanted, out)) {
    return *status;
  }
  hintWhichPlaylist(rec, shownList, wanted.has_value(), out);
  relocateTracks(*rec.tracks, rec.trackCount, rec.musicFolder, info.options);
  const int status = info.options.update ? updateProc(info, rec, out)
                                         : plainRun(info, rec, out);
  hintIfOtherComputer(rec, shownList, out);
  return status;
}
