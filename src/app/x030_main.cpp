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
