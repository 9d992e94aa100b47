// Writing the card: a plain run and an update (--update, --dry-run) are two
// plans, carried out by one writer. An update brings the card up to date
// with the playlist, writing only what changed; a plain run writes every
// track anew.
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

// Writes every track of rec onto card as settings say, in place of what
// the card held, then its index files; with conversion, the manifest an
// update goes on from. Returns the exit status.
int plainRun(cardDir& card, const copySettings& settings, playlistRecord& rec,
             reporter& out);
// Updates card from the playlist read into rec: keeps what is there,
// moves what is elsewhere, copies the rest, removes what is unused; with
// dryRun only tells that, to out. Returns the exit status.
int updateProc(cardDir& card, const updateSettings& settings,
               playlistRecord& rec, reporter& out);

// Writes rows durably as the card's manifest, with the card's settings
// when not empty; false after telling out why not.
bool writeManifest(cardDir& card, const std::vector<manifestRow>& rows,
                   reporter& out, std::string_view settings = {});
// The settings a card written with settings records: empty when it does
// not convert.
std::string cardSettings(const copySettings& settings);
