// The update run (--update, --dry-run): brings the card up to date with the
// playlist, writing only what changed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "card/card_dir.h"
#include "card/manifest.h"
#include "input/playlist_read.h"
#include "platform/file_io.h"
#include "report/report.h"
#include "write/track_copy.h"
#include "x000_records.h"

// How an update writes, as its options ask.
struct updateSettings {
  copySettings copy;
  // --convert, --bitrate or --no-convert given: the card's recorded
  // settings are not taken.
  bool conversionChosen = false;
  bool dryRun = false;  // only tell what it would do
};

// Updates card from the playlist read into rec: keeps what is there,
// moves what is elsewhere, copies the rest, removes what is unused; with
// dryRun only tells that, to out. Returns the exit status.
int updateProc(cardDir& card, const updateSettings& settings,
               playlistRecord& rec, reporter& out);

// A plain run's copying with --convert: copies the tracks as copyTracks
// does, and returns a manifest row for each file placed whose source stayed
// as it was, as an update records it, so that a later update keeps those
// files and converts as this run did. Each row is added to the card's
// manifest (written by startManifest) as its file lands.
std::vector<manifestRow> copyTracksRecorded(cardDir& card,
                                            const copySettings& settings,
                                            trackTable& tracks, int32_t count,
                                            std::vector<uniqueFd>& sources,
                                            reporter& out);
// Writes rows durably as the card's manifest, with the card's settings
// when not empty; false after telling out why not.
bool writeManifest(cardDir& card, const std::vector<manifestRow>& rows,
                   reporter& out, std::string_view settings = {});
// The settings a card written with settings records: empty when it does
// not convert.
std::string cardSettings(const copySettings& settings);
